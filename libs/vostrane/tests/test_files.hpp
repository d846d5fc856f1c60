// Helpers for the library's tests: fixture files, and the command-line tools (ImageMagick, the webp package)
// run as independent readers of what we write, over the shared test support.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/log.hpp"
#include "raster/convert.hpp"
#include "tavu_shared/bytes.hpp"
#include "tavu_test/commands.hpp"
#include "tavu_test/files.hpp"
#include "tavu_test/magick.hpp"
#include "vostrane/codec_interface.hpp"
#include "vostrane/frames.hpp"

namespace vostrane::test {

// ---- files ----

using tavu_test::read_file;
using tavu_test::TempFile;
using tavu_test::write_file;

inline std::filesystem::path data_path(const std::string& name) {
  return std::filesystem::path(TAVU_TEST_DATA_DIR) / name;
}

// A file from the test data folder, by its path inside it.
inline tavu_shared::Bytes read_fixture(const std::string& name) { return read_file(data_path(name)); }

// ---- commands ----

// A shell command's exit status and output, its complaints included.
inline tavu_test::CommandResult run(const std::string& command) { return tavu_test::run_command(command + " 2>&1"); }

// The standard output of a shell command; the test fails when the command does.
inline std::string tool_output(const std::string& command) {
  const auto result = tavu_test::run_command(command);
  EXPECT_EQ(result.status, 0) << command;
  return result.output;
}

// ImageMagick identify's `format` text for `bytes` stored as `file_name` (its extension names the format
// where the bytes cannot), with any complaint of the tool's; `frames` such as "[0]" picks the frames it
// reports on. The test fails when identify does.
inline std::string identify(const tavu_shared::Bytes& bytes, const std::string& file_name, const std::string& format,
                            const std::string& frames = "") {
  const TempFile file(file_name, bytes);
  const auto result = run("identify -format " + tavu_test::shell_quoted(format) + " " +
                          tavu_test::shell_quoted(file.path().string() + frames));
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

// ImageMagick's composed frames, 8-bit RGBA, one after another; the test fails when it cannot read them.
inline std::string magick_coalesced_rgba(const std::filesystem::path& file) {
  const auto rgba = tavu_test::magick_rgba_bytes(tavu_test::shell_quoted(file), "-coalesce", 8);
  EXPECT_TRUE(rgba.has_value()) << "ImageMagick cannot read " << file;
  return rgba.value_or(std::string());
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

// ---- EXIF ----

// A little-endian EXIF block whose IFD0 holds only Orientation (SHORT).
inline tavu_shared::Bytes exif_with_orientation(unsigned orientation) {
  return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
          static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0};
}

// `jpeg` with an APP1 segment holding the EXIF block `tiff` right after its start-of-image marker.
inline tavu_shared::Bytes jpeg_with_exif(const tavu_shared::Bytes& jpeg, const tavu_shared::Bytes& tiff) {
  const std::size_t length = 2 + 6 + tiff.size();
  // The start-of-image marker, the EXIF segment, then the rest of the file.
  tavu_shared::Bytes out{0xFF, 0xD8, 0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                         static_cast<std::uint8_t>(length), 'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), tiff.begin(), tiff.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Writers convert other layouts through the raster conversions; tests of those paths need them.
inline bool conversions_available() {
  auto grey = raster::Image::create(1, 1, raster::PixelLayout::L8);
  return grey.ok() && raster::to_rgb8(*grey).layout() == raster::PixelLayout::Rgb8;
}

}  // namespace vostrane::test
