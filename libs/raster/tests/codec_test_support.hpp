// Helpers for the codec tests: files on disk, deterministic test images, and ImageMagick as an
// independent decoder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "raster/convert.hpp"
#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::test {

inline tavu_shared::Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return tavu_shared::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline tavu_shared::Bytes fixture(const std::string& name) {
  auto bytes = read_file(std::filesystem::path(TAVU_TEST_DATA_DIR) / name);
  EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
  return bytes;
}

// A file in a fresh temporary folder, removed with the object.
class TempFile {
 public:
  TempFile(const std::string& name, const tavu_shared::Bytes& bytes) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("tavu_raster_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" + name);
    std::filesystem::create_directories(dir_);
    path_ = dir_ / name;
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

// Runs a shell command and returns its standard output.
inline std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

// ImageMagick's decoding of the file's first image as 16-bit RGBA, little-endian.
inline std::vector<std::uint16_t> magick_rgba16(const std::filesystem::path& path) {
  const std::string raw = run("convert '" + path.string() + "[0]' -alpha on -depth 16 -endian LSB rgba:- 2>/dev/null");
  std::vector<std::uint16_t> samples(raw.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                            (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
  }
  return samples;
}

// Any image as 16-bit RGBA samples, written out here so the comparison does not lean on the library's
// own conversions: 8 bits widen by 257, floats clamp to [0, 1], grey repeats, missing alpha is opaque.
inline std::vector<std::uint16_t> as_rgba16(const Image& image) {
  std::vector<std::uint16_t> out;
  out.reserve(image.pixel_count() * 4);
  const unsigned n = image.channels();
  const auto sample = [&](std::size_t i) -> std::uint16_t {
    switch (sample_type(image.layout())) {
      case SampleType::U8: return static_cast<std::uint16_t>(image.u8()[i] * 257);
      case SampleType::U16: return image.u16()[i];
      case SampleType::F32: return static_cast<std::uint16_t>(std::lround(std::clamp(image.f32()[i], 0.0f, 1.0f) * 65535.0f));
    }
    return 0;
  };
  for (std::size_t p = 0; p < image.pixel_count(); ++p) {
    const std::size_t at = p * n;
    const bool grey = n <= 2;
    for (unsigned c = 0; c < 3; ++c) out.push_back(sample(at + (grey ? 0 : c)));
    out.push_back(has_alpha(image.layout()) ? sample(at + n - 1) : std::uint16_t{65535});
  }
  return out;
}

// Largest difference between our pixels (as 16-bit RGBA) and ImageMagick's decoding of `path`.
inline int max_difference_to_magick(const Image& ours, const std::filesystem::path& path) {
  const auto wide = as_rgba16(ours);
  const auto theirs = magick_rgba16(path);
  if (theirs.size() != wide.size()) return 1 << 20;
  int worst = 0;
  for (std::size_t i = 0; i < theirs.size(); ++i) worst = std::max(worst, std::abs(int{theirs[i]} - int{wide[i]}));
  return worst;
}

// Writers convert other layouts through the library's conversions; tests of those paths need them.
inline bool conversions_available() {
  return convert(Image::create(1, 1, PixelLayout::L8).value(), PixelLayout::Rgba8).layout() == PixelLayout::Rgba8;
}

// A deterministic image in any layout, covering the full sample range (and beyond [0, 1] for floats).
inline Image pattern(PixelLayout layout, std::uint32_t width = 13, std::uint32_t height = 7) {
  Image image = Image::create(width, height, layout).value();
  const std::size_t n = image.sample_count();
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint32_t>((i * 2654435761u) >> 7);
    switch (sample_type(layout)) {
      case SampleType::U8: image.u8()[i] = static_cast<std::uint8_t>(v); break;
      case SampleType::U16: image.u16()[i] = static_cast<std::uint16_t>(v); break;
      case SampleType::F32: image.f32()[i] = static_cast<float>(v % 1000) / 999.0f; break;
    }
  }
  return image;
}

inline const PixelLayout kAllLayouts[] = {PixelLayout::L8,     PixelLayout::La8,    PixelLayout::Rgb8,
                                          PixelLayout::Rgba8,  PixelLayout::L16,    PixelLayout::La16,
                                          PixelLayout::Rgb16,  PixelLayout::Rgba16, PixelLayout::Rgb32F,
                                          PixelLayout::Rgba32F};

inline bool is_limit_error(const tavu_shared::Error& error) {
  return error.message().rfind("Limit error", 0) == 0;
}

}  // namespace raster::test
