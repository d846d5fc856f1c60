// Helpers for the library's tests: fixture files, temporary files, and the command-line tools (ImageMagick,
// the webp package) run as independent readers of what we write.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/log.hpp"
#include "raster/convert.hpp"
#include "tavu_shared/bytes.hpp"
#include "vostrane/codec_interface.hpp"
#include "vostrane/frames.hpp"

namespace vostrane::test {

// ---- files ----

inline std::filesystem::path data_path(const std::string& name) {
  return std::filesystem::path(TAVU_TEST_DATA_DIR) / name;
}

inline tavu_shared::Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file from the test data folder, by its path inside it.
inline tavu_shared::Bytes read_fixture(const std::string& name) { return read_file(data_path(name)); }

inline void write_file(const std::filesystem::path& path, const tavu_shared::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out) << "cannot write " << path;
}

// A scratch file name unique to the running test.
inline std::filesystem::path temp_path(const std::string& suffix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name() + suffix;
  for (auto& c : name) {
    if (c == '/') c = '_';
  }
  return std::filesystem::temp_directory_path() / ("tavu_" + name);
}

// A file in a fresh temporary directory, removed with the object.
class TempFile {
 public:
  TempFile(const tavu_shared::Bytes& bytes, const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavu-test-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    path_ = dir_ / name;
    write_file(path_, bytes);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

// ---- commands ----

struct Run {
  int status = -1;
  std::string output;
};

// A shell command's exit status and standard output.
inline Run run_shell(const std::string& command) {
  struct Closer {
    void operator()(FILE* f) const { pclose(f); }
  };
  Run result;
  std::unique_ptr<FILE, Closer> pipe(popen(command.c_str(), "r"));
  if (!pipe) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) result.output.append(buffer, n);
  result.status = pclose(pipe.release());
  return result;
}

// A shell command's exit status and output, its complaints included.
inline Run run(const std::string& command) { return run_shell(command + " 2>&1"); }

// The standard output of a shell command; the test fails when the command does.
inline std::string command_output(const std::string& command) {
  const Run result = run_shell(command);
  EXPECT_EQ(result.status, 0) << command;
  return result.output;
}

// ImageMagick identify's `format` text for `bytes` stored as `file_name` (its extension names the format
// where the bytes cannot), with any complaint of the tool's; `frames` such as "[0]" picks the frames it
// reports on. The test fails when identify does.
inline std::string identify(const tavu_shared::Bytes& bytes, const std::string& file_name, const std::string& format,
                            const std::string& frames = "") {
  const TempFile file(bytes, file_name);
  const Run result = run("identify -format '" + format + "' '" + file.path().string() + frames + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

// ImageMagick's composed frames, 8-bit RGBA, one after another.
inline std::string magick_coalesced_rgba(const std::filesystem::path& file) {
  return command_output("convert '" + file.string() + "' -coalesce -depth 8 rgba:-");
}

// ---- logs ----

// Collects the library's log records at Info level and above while it lives.
class LogCapture {
 public:
  LogCapture() {
    logging::set_max_level(logging::Level::Info);
    logging::set_sinks({[this](const logging::Record& r) {
      lines.emplace_back(r.message);
      origins.emplace_back(r.level, std::string(r.target));
    }});
  }
  ~LogCapture() { logging::set_sinks({logging::write_to_stderr}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> lines;
  std::vector<std::pair<logging::Level, std::string>> origins;  // level and target of each line
};

// ---- frames ----

// Pulls every frame of a decoded image, up to the first failure (which fails the test).
inline std::vector<ImageFrame> drain(DecodedImage& image) {
  std::vector<ImageFrame> frames;
  while (auto item = image.frames->next()) {
    EXPECT_TRUE(item->ok()) << item->error().message();
    if (!item->ok()) break;
    frames.push_back(std::move(*item).value());
  }
  return frames;
}

// What `decoder` makes of `bytes` under the library's default limits; a failure fails the test and gives an
// image without frames.
inline DecodedImage decode_or_fail(const FormatDecoder& decoder, const tavu_shared::Bytes& bytes) {
  auto decoded = decoder.decode(bytes, raster::Limits{});
  EXPECT_TRUE(decoded.ok()) << decoded.error().full_text();
  return decoded.ok() ? std::move(decoded).value() : DecodedImage{};
}

// A decoded image whose frame sequence is empty.
inline DecodedImage empty_image() {
  DecodedImage image;
  image.frames = std::make_unique<VectorFrames>(std::vector<tavu_shared::Result<ImageFrame>>{});
  return image;
}

// ---- pixels ----

// A width x height image of `layout` converted from an 8-bit RGBA pattern: colours that change along both
// axes (shifted by `seed`) and alpha that steps down every pixel.
inline raster::Image patterned_image(raster::PixelLayout layout, std::uint32_t width, std::uint32_t height,
                                     unsigned seed = 0) {
  auto image = raster::Image::create(width, height, raster::PixelLayout::Rgba8);
  auto pixels = image->u8();
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::size_t pixel = i / 4;
    pixels[i] = i % 4 == 3 ? static_cast<std::uint8_t>(255 - pixel % 5 * 40)
                           : static_cast<std::uint8_t>((pixel % width) * 29 + (pixel / width) * 43 + i % 4 * 80 + seed);
  }
  return raster::convert(*image, layout);
}

// The samples of an 8-bit image as bytes.
inline std::string sample_bytes(const raster::Image& image) {
  const auto bytes = image.u8();
  return {bytes.begin(), bytes.end()};
}

// The largest difference between two runs of 8-bit samples (a tool's output given as bytes); their lengths
// must agree.
inline int max_sample_error(std::string_view a, std::string_view b) {
  EXPECT_EQ(a.size(), b.size());
  int worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    worst = std::max(worst, std::abs(int{static_cast<std::uint8_t>(a[i])} - int{static_cast<std::uint8_t>(b[i])}));
  }
  return worst;
}

// Writers convert other layouts through the raster conversions; tests of those paths need them.
inline bool conversions_available() {
  auto grey = raster::Image::create(1, 1, raster::PixelLayout::L8);
  return grey.ok() && raster::to_rgb8(*grey).layout() == raster::PixelLayout::Rgb8;
}

}  // namespace vostrane::test
