// Timings of the generic formats on a camera-sized photo: decode, resize and encode per format, and the whole
// optimize_buffer path from the JPEG to each generic target. Every input is made once at start-up from the
// photo with our own writers, in memory; DDS, which we never write, is made by ImageMagick (BC3).
//   TAVU_BENCH_PHOTO  the photo (default: a 12-megapixel picture of the benchmark corpus in /tmp/corpus,
//                     made by make_bench_corpus.sh)
//   TAVU_BENCH_DUMP   a folder to write every decode input into (photo.<ext>, icon.ico, ...), for
//                     bench/generic_compare.sh, which times another tool on the very same files
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include <unistd.h>

#include "raster/codecs.hpp"
#include "raster/format.hpp"
#include "raster/resize.hpp"
#include "tavu_shared/types.hpp"
#include "vostrane/format.hpp"
#include "vostrane/lib.hpp"

namespace {

namespace fs = std::filesystem;
using raster::Format;
using tavu_shared::Bytes;
using tavu_shared::types::ImageFormat;
using tavu_shared::types::ResizeOptions;
using tavu_shared::types::ResizeType;

constexpr std::string_view kDefaultPhoto = "/tmp/corpus/sunset_by_Aitzol_Berasategi.jpg";  // 4272x2848

struct Case {
  std::string_view name;
  Format format;
  std::string_view extension;
  bool read;
  bool write;
  bool icon;  // the 256-pixel icon instead of the photo
};

// JPEG is read only here: its writer is not a generic target.
constexpr Case kCases[] = {
    {"PNM", Format::Pnm, "ppm", true, true, false},       {"TIFF", Format::Tiff, "tiff", true, true, false},
    {"BMP", Format::Bmp, "bmp", true, true, false},       {"ICO", Format::Ico, "ico", true, true, true},
    {"HDR", Format::Hdr, "hdr", true, true, false},       {"OpenEXR", Format::OpenExr, "exr", true, true, false},
    {"Farbfeld", Format::Farbfeld, "ff", true, true, false}, {"QOI", Format::Qoi, "qoi", true, true, false},
    {"TGA", Format::Tga, "tga", false, true, false},      {"DDS", Format::Dds, "dds", true, false, false},
    {"JPEG", Format::Jpeg, "jpg", true, false, false},
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "generic_bench: " << message << "\n";
  std::exit(1);
}

template <typename T>
T need(tavu_shared::Result<T> result, std::string_view what) {
  if (!result.ok()) die(std::string(what) + ": " + result.error().full_text());
  return std::move(result).value();
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) die("cannot write " + path.string());
}

// The DDS input, by ImageMagick from the photo in PNM: BC3 blocks, no mipmaps.
Bytes make_dds(const raster::Image& photo) {
  const fs::path dir = fs::temp_directory_path() / ("tavu-generic-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  write_file(dir / "photo.ppm", need(raster::write_image(photo, Format::Pnm), "PNM write"));
  const std::string command = "convert '" + (dir / "photo.ppm").string() +
                              "' -define dds:compression=dxt5 -define dds:mipmaps=0 '" +
                              (dir / "photo.dds").string() + "'";
  if (std::system(command.c_str()) != 0) die("ImageMagick could not make the DDS input: " + command);
  Bytes dds = read_file(dir / "photo.dds");
  fs::remove_all(dir);
  return dds;
}

struct Inputs {
  Bytes jpeg;
  raster::Image photo;
  raster::Image icon;
  std::map<Format, Bytes> encoded;         // decode inputs
  std::map<Format, raster::Image> decoded;  // resize inputs
};

const Inputs& inputs() {
  static const Inputs all = [] {
    Inputs in;
    const char* photo_path = std::getenv("TAVU_BENCH_PHOTO");
    in.jpeg = read_file(photo_path != nullptr ? photo_path : kDefaultPhoto);
    in.photo = need(raster::read_image(in.jpeg, Format::Jpeg), "JPEG read");
    const auto icon_size = tavu_shared::types::target_size({in.photo.width(), in.photo.height()},
                                                           ResizeOptions{256, 256, ResizeType::DownsizeContain});
    in.icon = raster::resize_exact(in.photo, icon_size.width, icon_size.height, raster::Filter::Lanczos3);
    for (const Case& c : kCases) {
      if (!c.read) continue;
      if (c.format == Format::Jpeg) {
        in.encoded[c.format] = in.jpeg;
      } else if (c.format == Format::Dds) {
        in.encoded[c.format] = make_dds(in.photo);
      } else {
        in.encoded[c.format] = need(raster::write_image(c.icon ? in.icon : in.photo, c.format), c.name);
      }
      in.decoded.emplace(c.format, need(raster::read_image(in.encoded[c.format], c.format), c.name));
    }
    if (const char* dump = std::getenv("TAVU_BENCH_DUMP")) {
      for (const Case& c : kCases) {
        if (!c.read) continue;
        write_file(fs::path(dump) / (std::string(c.icon ? "icon." : "photo.") + std::string(c.extension)),
                   in.encoded[c.format]);
      }
    }
    return in;
  }();
  return all;
}

void set_pixels(benchmark::State& state, const raster::Image& image) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(image.pixel_count()));
}

void decode(benchmark::State& state, Format format) {
  const Bytes& bytes = inputs().encoded.at(format);
  for (auto _ : state) {
    auto image = raster::read_image(bytes, format);
    if (!image.ok()) state.SkipWithError(image.error().full_text().c_str());
    benchmark::DoNotOptimize(image);
  }
  set_pixels(state, inputs().decoded.at(format));
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

// To the pipeline's size for a 1920-wide DOWNSIZE_CONTAIN request, in the layout the reader gave.
void resize(benchmark::State& state, Format format) {
  const raster::Image& image = inputs().decoded.at(format);
  const auto size = tavu_shared::types::target_size({image.width(), image.height()},
                                                    ResizeOptions{1920, 0, ResizeType::DownsizeContain});
  for (auto _ : state) {
    auto result = raster::resize_exact(image, size.width, size.height, raster::Filter::Lanczos3);
    benchmark::DoNotOptimize(result);
  }
  set_pixels(state, image);
}

void encode(benchmark::State& state, const Case& c) {
  const raster::Image& image = c.icon ? inputs().icon : inputs().photo;
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = raster::write_image(image, c.format);
    if (!bytes.ok()) state.SkipWithError(bytes.error().full_text().c_str());
    size = bytes.ok() ? bytes.value().size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  set_pixels(state, image);
  state.counters["MB"] = static_cast<double>(size) / 1e6;
}

// JPEG in, the target out, 1920 wide (icons 256 at most).
void optimize(benchmark::State& state, const Case& c) {
  const auto target = vostrane::image_format(c.format);
  if (!target) die("no image format for " + std::string(c.name));
  tavu_shared::types::OptimizeOptions options;
  options.resize = c.icon ? ResizeOptions{256, 256, ResizeType::DownsizeContain}
                          : ResizeOptions{1920, 0, ResizeType::DownsizeContain};
  const Bytes& jpeg = inputs().jpeg;
  for (auto _ : state) {
    auto result = vostrane::optimize_buffer(jpeg, *target, options, "bench");
    if (!result.ok()) state.SkipWithError(result.error().full_text().c_str());
    benchmark::DoNotOptimize(result);
  }
  set_pixels(state, inputs().photo);
}

void register_all() {
  for (const Case& c : kCases) {
    const std::string name(c.name);
    if (c.read) {
      benchmark::RegisterBenchmark(("Decode/" + name).c_str(), decode, c.format)->Unit(benchmark::kMillisecond);
    }
  }
  // Readers give four layouts between them; one resize of each is enough.
  const std::pair<const char*, Format> layouts[] = {{"Resize/Rgb8", Format::Jpeg},
                                                    {"Resize/Rgba8", Format::Dds},
                                                    {"Resize/Rgba16", Format::Farbfeld},
                                                    {"Resize/Rgb32F", Format::Hdr}};
  for (const auto& [name, format] : layouts) {
    benchmark::RegisterBenchmark(name, resize, format)->Unit(benchmark::kMillisecond);
  }
  for (const Case& c : kCases) {
    if (c.write) {
      benchmark::RegisterBenchmark(("Encode/" + std::string(c.name)).c_str(), encode, c)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const Case& c : kCases) {
    if (c.write) {
      benchmark::RegisterBenchmark(("Optimize/" + std::string(c.name)).c_str(), optimize, c)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
