/*
 * Checks that detect_format sorts leading bytes into an ImageFormat or none, both from literal
 * byte strings and from fixture files. It also checks that raster_format and image_format map
 * between the two format enums consistently. The detect helper copies a std::string into Bytes so
 * each case can be written as a string literal. The table cases also pin down where detection
 * stops, such as a cut-short signature, a near-miss brand or a TGA header, which must all give
 * nullopt.
 */
#include "vostrane/format.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_files.hpp"

namespace vostrane {
namespace {

using tavu_shared::Bytes;
using tavu_shared::types::ImageFormat;
using namespace std::string_literals;

std::optional<ImageFormat> detect(const std::string& text) {
  const Bytes bytes(text.begin(), text.end());
  return detect_format(bytes);
}

// One table row; name is streamed into the failure message so a failing row can be identified.
struct ByteCase {
  const char* name;
  std::string bytes;
  std::optional<ImageFormat> expected;
};

TEST(DetectFormat, SignaturesAndBrands) {
  // The s suffix makes each literal a std::string that keeps embedded zero bytes; a plain char
  // pointer would end at the first zero, so "\0\0\x01\0" would become empty. Literals such as
  // "\0\0\0\x1c" "ftypavif" are split because f is a hex digit, and "\x1cftyp" would otherwise be
  // read as one escape.
  const ByteCase cases[] = {
      {"png", "\x89PNG\r\n\x1a\n"s, ImageFormat::Png},
      {"png cut short", "\x89PNG\r\n\x1a"s, std::nullopt},
      {"jpeg", "\xff\xd8\xff"s, ImageFormat::Jpeg},
      {"two jpeg bytes", "\xff\xd8"s, std::nullopt},
      {"gif87a", "GIF87a"s, ImageFormat::Gif},
      {"gif89a", "GIF89a"s, ImageFormat::Gif},
      {"gif88a", "GIF88a"s, std::nullopt},
      {"webp, any riff size", "RIFF\xde\xad\xbe\xefWEBP"s, ImageFormat::WebP},
      {"riff of another kind", "RIFF\0\0\0\0WAVE"s, std::nullopt},
      {"tiff big-endian", "MM\0\x2a"s, ImageFormat::Tiff},
      {"tiff little-endian", "II\x2a\0"s, ImageFormat::Tiff},
      {"tiff with mixed byte order", "MM\x2a\0"s, std::nullopt},
      {"dds", "DDS "s, ImageFormat::Dds},
      {"anything after BM", "BMnot a bitmap"s, ImageFormat::Bmp},
      {"ico", "\0\0\x01\0"s, ImageFormat::Ico},
      {"radiance", "#?RADIANCE\n"s, ImageFormat::Hdr},
      {"openexr", "\x76\x2f\x31\x01"s, ImageFormat::OpenExr},
      {"qoi", "qoif"s, ImageFormat::Qoi},
      {"P1", "P1"s, ImageFormat::Pnm},
      {"P4", "P4\n1 1\n"s, ImageFormat::Pnm},
      {"P7", "P7"s, ImageFormat::Pnm},
      {"P8", "P8"s, std::nullopt},
      {"farbfeld", "farbfeld"s, ImageFormat::Farbfeld},
      {"jxl codestream", "\xff\x0a"s, ImageFormat::Jxl},
      {"jxl container, not ico", "\0\0\0\x0cJXL \r\n\x87\n"s, ImageFormat::Jxl},
      {"avif in the table", "\0\0\0\x1c" "ftypavif"s, ImageFormat::Avif},
      {"avif with a large size field", "\x01\x02\0\x1c" "ftypavif"s, ImageFormat::Avif},
      {"avif sequence", "\0\0\0\x1c" "ftypavis"s, ImageFormat::Avif},
      {"heic", "\0\0\0\x18" "ftypheic\0\0\0\0mif1"s, ImageFormat::Heic},
      {"heix", "\0\0\0\x18" "ftypheix\0\0\0\0mif1"s, ImageFormat::Heic},
      {"mif1 (libheif is unsure)", "\0\0\0\x18" "ftypmif1\0\0\0\0mif1"s, ImageFormat::Heic},
      {"hevc sequence (known, unsupported)", "\0\0\0\x18" "ftyphevc\0\0\0\0msf1"s, std::nullopt},
      {"quicktime", "\0\0\0\x14" "ftypqt  \0\0\0\0"s, std::nullopt},
      {"empty", ""s, std::nullopt},
      {"5-byte text", "hello"s, std::nullopt},
      {"8 bytes with ftyp", "\0\0\0\x08" "ftyp"s, ImageFormat::Heic},
      {"11 bytes with ftyp", "\0\0\0\x0b" "ftypavi"s, ImageFormat::Heic},
      {"8 bytes without ftyp", "\0\0\0\x08" "free"s, std::nullopt},
      {"tga header", "\0\0\x02\0\0\0\0\0\0\0\0\0\x04\0\x04\0\x20\0"s, std::nullopt},
  };
  // EXPECT rather than ASSERT, so every row runs and each mismatch reports its own name.
  for (const auto& c : cases) {
    EXPECT_EQ(detect(c.bytes), c.expected) << c.name;
  }
}

TEST(DetectFormat, RealFiles) {
  const std::pair<const char*, std::optional<ImageFormat>> cases[] = {
      {"tiny.png", ImageFormat::Png},         {"anim.apng", ImageFormat::Png},
      {"anim.gif", ImageFormat::Gif},         {"tiny.jpg", ImageFormat::Jpeg},
      {"tiny.webp", ImageFormat::WebP},       {"tiny-le.tif", ImageFormat::Tiff},
      {"tiny-be.tif", ImageFormat::Tiff},     {"tiny.bmp", ImageFormat::Bmp},
      {"tiny.ico", ImageFormat::Ico},         {"tiny.hdr", ImageFormat::Hdr},
      {"tiny.ppm", ImageFormat::Pnm},         {"tiny.dds", ImageFormat::Dds},
      {"tiny.jxl", ImageFormat::Jxl},         {"tiny-container.jxl", ImageFormat::Jxl},
      {"tiny.avif", ImageFormat::Avif},       {"sequence.avif", ImageFormat::Avif},
      {"tiny.heic", ImageFormat::Heic},       {"tiny.tga", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    const auto bytes = test::read_fixture(name);
    // Stops the test if a fixture cannot be read. Otherwise empty bytes would reach detect_format
    // and yield nullopt, letting the tiny.tga row pass without its file.
    ASSERT_FALSE(bytes.empty()) << name;
    EXPECT_EQ(detect_format(bytes), expected) << name;
  }
}

TEST(RasterFormat, PairsBothWaysAndNothingWithoutCounterpart) {
  EXPECT_EQ(raster_format(ImageFormat::Png), raster::Format::Png);
  EXPECT_EQ(raster_format(ImageFormat::Pnm), raster::Format::Pnm);
  EXPECT_EQ(raster_format(ImageFormat::Qoi), raster::Format::Qoi);
  EXPECT_EQ(raster_format(ImageFormat::Heic), std::nullopt);
  EXPECT_EQ(raster_format(ImageFormat::Jxl), std::nullopt);
  EXPECT_EQ(image_format(raster::Format::Pcx), std::nullopt);
  // For every format that has a raster counterpart, the mapping must round-trip back to the same
  // ImageFormat and both sides must show the same display name. Formats without one, such as Heic
  // and Jxl, are skipped.
  for (const ImageFormat format : tavu_shared::types::kAllImageFormats) {
    if (const auto raster = raster_format(format)) {
      EXPECT_EQ(image_format(*raster), format);
      EXPECT_EQ(raster::format_name(*raster), tavu_shared::types::format_display_name(format));
    }
  }
}

}  // namespace
}  // namespace vostrane
