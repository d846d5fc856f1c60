// Helpers for the codec tests: small synthetic images, and ImageMagick as an independent decoder and
// encoder (files go through a per-test temporary folder).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "raster/convert.hpp"
#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::codec_test {

inline std::filesystem::path temp_path(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string folder = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : folder) {
    if (c == '/') c = '_';
  }
  const auto dir = std::filesystem::path(::testing::TempDir()) / "tavu_raster" / folder;
  std::filesystem::create_directories(dir);
  return dir / name;
}

inline void write_file(const std::filesystem::path& path, tavu_shared::ByteView bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline tavu_shared::Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return tavu_shared::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// ImageMagick's decoding of a file as 8-bit RGBA samples, or empty when it fails.
inline std::vector<std::uint8_t> magick_rgba8(const std::filesystem::path& file, const std::string& coder,
                                              std::uint32_t* width = nullptr, std::uint32_t* height = nullptr) {
  const auto out = std::filesystem::path(file).replace_extension(".rgba");
  const auto size = std::filesystem::path(file).replace_extension(".size");
  if (run("convert " + coder + ":'" + file.string() + "' -depth 8 rgba:'" + out.string() + "'") != 0) return {};
  if (width && height) {
    if (run("identify -format '%w %h' " + coder + ":'" + file.string() + "' > '" + size.string() + "'") != 0) {
      return {};
    }
    std::ifstream in(size);
    in >> *width >> *height;
  }
  return read_file(out);
}

// ImageMagick turning `source` (a file it reads) into `target` with extra options between them.
inline bool magick_convert(const std::filesystem::path& source, const std::string& options,
                           const std::string& target) {
  return run("convert '" + source.string() + "' " + options + " " + target) == 0;
}

// A deterministic image with distinct values in every channel.
inline Image pattern(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  auto image = Image::create(width, height, layout).value();
  const std::size_t n = image.sample_count();
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint32_t>(i * 37 + i / 3 * 11);
    switch (sample_type(layout)) {
      case SampleType::U8: image.u8()[i] = static_cast<std::uint8_t>(v); break;
      case SampleType::U16: image.u16()[i] = static_cast<std::uint16_t>(v * 263u); break;
      case SampleType::F32: image.f32()[i] = static_cast<float>(v % 256) / 64.0f; break;
    }
  }
  return image;
}

// The 8-bit RGBA samples of an 8-bit image of any channel count.
inline std::vector<std::uint8_t> rgba8_samples(const Image& image) {
  std::vector<std::uint8_t> out;
  const auto px = image.u8();
  const unsigned c = image.channels();
  for (std::size_t i = 0; i < image.pixel_count(); ++i) {
    const std::uint8_t* p = &px[i * c];
    if (c <= 2) {
      out.insert(out.end(), {p[0], p[0], p[0], c == 2 ? p[1] : std::uint8_t{255}});
    } else {
      out.insert(out.end(), {p[0], p[1], p[2], c == 4 ? p[3] : std::uint8_t{255}});
    }
  }
  return out;
}

// The largest difference between two sample vectors; -1 when their sizes differ.
inline int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return -1;
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int{a[i]} - int{b[i]}));
  return most;
}

// Whether layout conversions are available (the writers' converted-layout paths depend on them).
inline bool conversions_available() {
  return convert(pattern(1, 1, PixelLayout::Rgb8), PixelLayout::Rgba16).layout() == PixelLayout::Rgba16;
}

}  // namespace raster::codec_test
