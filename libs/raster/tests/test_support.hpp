// Helpers for the raster tests: fixtures, deterministic test images, our pixels spelled out as RGBA samples,
// and ImageMagick as an independent decoder and encoder (over the shared test support).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "raster/convert.hpp"
#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"
#include "tavu_test/commands.hpp"
#include "tavu_test/files.hpp"
#include "tavu_test/magick.hpp"

namespace raster::test {

// ---- files ----

using tavu_test::read_file;
using tavu_test::TempFile;
using tavu_test::write_file;

inline std::filesystem::path data_path(const std::string& name) {
  return std::filesystem::path(TAVU_TEST_DATA_DIR) / name;
}

// A file from the test data folder; a missing one fails the test.
inline tavu_shared::Bytes fixture(const std::string& name) {
  auto bytes = read_file(data_path(name));
  EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
  return bytes;
}

inline std::filesystem::path temp_path(const std::string& name) { return tavu_test::test_temp_path(name); }

// The first `count` bytes of `bytes`: a truncated file.
inline tavu_shared::Bytes head(const tavu_shared::Bytes& bytes, std::size_t count) {
  return tavu_shared::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// ---- test images ----

inline constexpr std::array kAllLayouts{PixelLayout::L8,     PixelLayout::La8,    PixelLayout::Rgb8,
                                        PixelLayout::Rgba8,  PixelLayout::L16,    PixelLayout::La16,
                                        PixelLayout::Rgb16,  PixelLayout::Rgba16, PixelLayout::Rgb32F,
                                        PixelLayout::Rgba32F};

// An image from its samples; bad arguments fail the test.
template <typename T>
Image make(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::vector<T> samples) {
  auto image = Image::from_samples(width, height, layout, std::move(samples));
  EXPECT_TRUE(image.ok()) << image.error().full_text();
  return std::move(image).value();
}

inline std::vector<std::uint8_t> v8(const Image& image) { return {image.u8().begin(), image.u8().end()}; }
inline std::vector<std::uint16_t> v16(const Image& image) { return {image.u16().begin(), image.u16().end()}; }

// A deterministic image in any layout with scattered values over the full integer sample range; floats stay
// within [0, 1].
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

// A deterministic image whose samples step by a fixed stride (distinct values in every channel); floats are
// multiples of 1/64 below 4, exact in formats with a shared exponent and beyond the [0, 1] range.
inline Image stepped_pattern(PixelLayout layout, std::uint32_t width, std::uint32_t height) {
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

// Writers convert other layouts through the library's conversions; tests of those paths need them.
inline bool conversions_available() {
  return convert(Image::create(1, 1, PixelLayout::L8).value(), PixelLayout::Rgba8).layout() == PixelLayout::Rgba8;
}

inline bool is_limit_error(const tavu_shared::Error& error) {
  return error.message().rfind("Limit error", 0) == 0;
}

// ---- pixels as RGBA samples ----

namespace detail {

// Every pixel as four samples: grey repeated, a missing alpha `opaque`. `sample(i)` reads sample i as T.
template <typename T, typename Sample>
std::vector<T> to_rgba(const Image& image, Sample sample, T opaque) {
  const unsigned channels = image.channels();
  std::vector<T> out;
  out.reserve(image.pixel_count() * 4);
  for (std::size_t p = 0; p < image.pixel_count(); ++p) {
    const std::size_t at = p * channels;
    if (channels <= 2) {
      out.insert(out.end(), 3, sample(at));
      out.push_back(channels == 2 ? sample(at + 1) : opaque);
    } else {
      for (unsigned c = 0; c < 3; ++c) out.push_back(sample(at + c));
      out.push_back(channels == 4 ? sample(at + 3) : opaque);
    }
  }
  return out;
}

}  // namespace detail

// The RGBA samples of an 8-bit image.
inline std::vector<std::uint8_t> rgba8_samples(const Image& image) {
  const auto px = image.u8();
  return detail::to_rgba<std::uint8_t>(image, [&](std::size_t i) { return px[i]; }, 255);
}

// The RGBA samples of an 8- or 16-bit image at its own depth.
inline std::vector<std::uint16_t> rgba_samples(const Image& image) {
  const bool wide = sample_type(image.layout()) == SampleType::U16;
  return detail::to_rgba<std::uint16_t>(
      image, [&](std::size_t i) -> std::uint16_t { return wide ? image.u16()[i] : image.u8()[i]; },
      wide ? 65535 : 255);
}

// Any image as 16-bit RGBA samples, written out here so the comparison does not lean on the library's
// own conversions: 8 bits widen by 257, floats clamp to [0, 1].
inline std::vector<std::uint16_t> as_rgba16(const Image& image) {
  const auto sample = [&](std::size_t i) -> std::uint16_t {
    switch (sample_type(image.layout())) {
      case SampleType::U8: return static_cast<std::uint16_t>(image.u8()[i] * 257);
      case SampleType::U16: return image.u16()[i];
      case SampleType::F32:
        return static_cast<std::uint16_t>(std::lround(std::clamp(image.f32()[i], 0.0f, 1.0f) * 65535.0f));
    }
    return 0;
  };
  return detail::to_rgba<std::uint16_t>(image, sample, 65535);
}

// What max_difference gives for sample lists of different lengths: more than any sample can differ by.
inline constexpr int kSizeMismatch = 1 << 20;

// The largest difference between two sample lists, or kSizeMismatch when their lengths differ.
template <typename T>
int max_difference(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return kSizeMismatch;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

// ---- ImageMagick ----

using tavu_test::command_output;
using tavu_test::shell_quoted;

// ImageMagick's decoding of `path` as RGBA samples of `depth` bits (8 or 16); nothing when it fails.
inline std::optional<std::vector<std::uint16_t>> magick_rgba(const std::filesystem::path& path, int depth) {
  return tavu_test::magick_rgba_samples(shell_quoted(path), "", depth);
}

// ImageMagick's decoding of the file's first image as 16-bit RGBA; empty when it fails.
inline std::vector<std::uint16_t> magick_rgba16(const std::filesystem::path& path) {
  return tavu_test::magick_rgba_samples(shell_quoted(path.string() + "[0]"), "-alpha on", 16)
      .value_or(std::vector<std::uint16_t>{});
}

// ImageMagick's decoding of a file read as `coder` as 8-bit RGBA samples (and its size when asked), or empty
// when it fails.
inline std::vector<std::uint8_t> magick_rgba8(const std::filesystem::path& file, const std::string& coder,
                                              std::uint32_t* width = nullptr, std::uint32_t* height = nullptr) {
  const std::string input = coder + ":" + shell_quoted(file);
  const auto samples = tavu_test::magick_rgba_samples(input, "", 8);
  if (!samples) return {};
  if (width && height) {
    const auto size = command_output("identify -format '%w %h' " + input);
    if (!size) return {};
    std::istringstream(*size) >> *width >> *height;
  }
  return std::vector<std::uint8_t>(samples->begin(), samples->end());
}

// ImageMagick, reading the file we wrote as `coder`, sees `image`: its size and its 8-bit RGBA pixels.
inline void expect_magick_reads(tavu_shared::ByteView file, const std::string& coder, const Image& image) {
  const auto path = temp_path("out." + coder);
  write_file(path, file);
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  EXPECT_EQ(magick_rgba8(path, coder, &w, &h), rgba8_samples(image));
  EXPECT_EQ(w, image.width());
  EXPECT_EQ(h, image.height());
}

// Largest difference between our pixels (as 16-bit RGBA) and ImageMagick's decoding of `path`.
inline int max_difference_to_magick(const Image& ours, const std::filesystem::path& path) {
  return max_difference(as_rgba16(ours), magick_rgba16(path));
}

// ImageMagick turning `source` (a file it reads) into `target` with extra options between them.
inline bool magick_convert(const std::filesystem::path& source, const std::string& options,
                           const std::string& target) {
  return command_output("convert " + shell_quoted(source) + " " + options + " " + target).has_value();
}

}  // namespace raster::test
