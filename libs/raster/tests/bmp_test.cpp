/*
 * Tests the BMP codec: write/read round trips of generated patterns, files ImageMagick writes in
 * several header versions, depths and compressions compared with its own decoding, files built
 * field by field by make_bmp from a BmpSpec, and malformed files that must fail with a given
 * message. BmpSpec defaults describe a 1x1 24-bit image with a 40-byte info header, so each case
 * states only the fields it changes.
 */
#include "raster/codecs/bmp.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "test_support.hpp"
#include "codecs/reader_util.hpp"
#include "raster/codecs/pnm.hpp"

namespace raster {
namespace {

using tavu_shared::Bytes;

// A hand-made BMP: file header, info header of any size, optional masks and palette, then raw pixel data.
struct BmpSpec {
  // 12 selects the core header with 16-bit sizes; above 40 the four masks go inside the header, at
  // 40 they follow it.
  std::uint32_t header_size = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  unsigned bpp = 24;
  std::uint32_t compression = 0;
  std::uint32_t colors_used = 0;
  std::vector<std::uint32_t> masks{};               // in the header (52+ bytes) or after it (40 bytes)
  std::vector<std::array<std::uint8_t, 3>> palette{};  // RGB
  Bytes pixels{};
};

// Lays out the 14-byte file header, the info header, masks and palette, then the pixels; the data
// offset is 14 plus the info part, e.g. a 40-byte header with a two-entry palette puts pixels at
// 14 + 40 + 8 = 62.
Bytes make_bmp(const BmpSpec& s) {
  Bytes info;
  using namespace raster::detail;
  put_u32le(info, s.header_size);
  // Size field, then width, height, planes and depth at 2 bytes each: 4 + 4 * 2 = 12 bytes, with
  // no compression field.
  if (s.header_size == 12) {
    put_u16le(info, static_cast<unsigned>(s.width));
    put_u16le(info, static_cast<unsigned>(s.height));
    put_u16le(info, 1);
    put_u16le(info, s.bpp);
  } else {
    put_u32le(info, static_cast<std::uint32_t>(s.width));
    put_u32le(info, static_cast<std::uint32_t>(s.height));
    put_u16le(info, 1);
    put_u16le(info, s.bpp);
    put_u32le(info, s.compression);
    // Image size, taken as the pixel byte count, then 2835 pixels per metre each way, colors_used
    // and an important-colour count of 0.
    put_u32le(info, static_cast<std::uint32_t>(s.pixels.size()));
    put_u32le(info, 2835);
    put_u32le(info, 2835);
    put_u32le(info, s.colors_used);
    put_u32le(info, 0);
    // Masks at offset 40, zero for any not given; resize then pads or cuts the header to
    // header_size.
    if (s.header_size > 40) {
      for (std::size_t i = 0; i < 4; ++i) put_u32le(info, i < s.masks.size() ? s.masks[i] : 0);
    }
    info.resize(s.header_size, 0);
    if (s.header_size == 40) {
      for (const auto m : s.masks) put_u32le(info, m);
    }
  }
  for (const auto& c : s.palette) {
    // Entries are stored blue, green, red, with a fourth zero byte except after the 12-byte core
    // header.
    info.insert(info.end(), {c[2], c[1], c[0]});
    if (s.header_size != 12) info.push_back(0);
  }
  Bytes out;
  put_u8(out, 'B');
  put_u8(out, 'M');
  put_u32le(out, static_cast<std::uint32_t>(14 + info.size() + s.pixels.size()));
  put_u32le(out, 0);
  put_u32le(out, static_cast<std::uint32_t>(14 + info.size()));
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), s.pixels.begin(), s.pixels.end());
  return out;
}

TEST(Bmp, WriteReadRoundTripsRgbAndRgba) {
  for (const PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    SCOPED_TRACE(layout_name(layout));
    const Image image = test::stepped_pattern(layout, 5, 3);  // odd width: rows need padding
    const auto bytes = bmp::write(image);
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    const auto back = bmp::read(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().full_text();
    EXPECT_EQ(*back, image);
    test::expect_magick_reads(*bytes, "bmp", image);
  }
}

TEST(Bmp, GreyIsWrittenWithAGreyPalette) {
  const Image grey = test::stepped_pattern(PixelLayout::L8, 5, 2);
  const auto bytes = bmp::write(grey).value();
  // 14 bytes of file header plus size, width, height and planes of the info header (4 + 4 + 4 + 2)
  // gives offset 28.
  EXPECT_EQ(bytes[28], 8);  // bits per pixel
  const auto back = bmp::read(bytes);
  ASSERT_TRUE(back.ok()) << back.error().full_text();
  // The palette makes the reader return Rgb8, so the two images are compared through rgba8_samples
  // rather than directly.
  EXPECT_EQ(back->layout(), PixelLayout::Rgb8);
  EXPECT_EQ(test::rgba8_samples(*back), test::rgba8_samples(grey));
  const auto path = test::temp_path("grey.bmp");
  test::write_file(path, bytes);
  EXPECT_EQ(test::magick_rgba8(path, "bmp"), test::rgba8_samples(grey));
}

TEST(Bmp, OtherLayoutsAreConverted) {
  if (!test::conversions_available()) GTEST_SKIP() << "layout conversions are not built yet";
  const Image image = test::stepped_pattern(PixelLayout::La16, 3, 2);
  const auto back = bmp::read(bmp::write(image).value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(test::rgba8_samples(*back), test::rgba8_samples(convert(image, PixelLayout::La8)));
}

// ImageMagick writes each header version, depth and compression; our decoding must match its own.
TEST(Bmp, ReadsWhatImageMagickWrites) {
  const auto source = test::temp_path("source.pam");
  Image image = test::stepped_pattern(PixelLayout::Rgba8, 7, 5);
  // Alpha samples sit at indexes 3, 7, 11 and so on; those divisible by 3 become 0 and the rest
  // 200, giving transparent and translucent pixels.
  for (std::size_t i = 3; i < image.sample_count(); i += 4) image.u8()[i] = i % 3 == 0 ? 0 : 200;
  test::write_file(source, pnm::write(image).value());
  struct Case {
    const char* name;
    const char* options;
    const char* coder;
    int tolerance = 0;  // scaling a 5- or 6-bit channel to 8 bits may round either way
  };
  for (const Case c : {Case{"V5 32-bit alpha", "", "bmp"}, Case{"info header 24-bit", "-alpha off", "bmp3"},
                       Case{"OS/2 header", "-alpha off", "bmp2"},
                       Case{"8-bit palette", "-alpha off -colors 16 -type palette", "bmp3"},
                       Case{"RLE8", "-alpha off -colors 16 -type palette -compress rle", "bmp3"},
                       Case{"1-bit", "-alpha off -monochrome", "bmp3"},
                       Case{"16-bit", "-alpha off -define bmp:subtype=RGB565", "bmp", 1}}) {
    SCOPED_TRACE(c.name);
    const auto file = test::temp_path(std::string(c.coder) + ".bmp");
    ASSERT_TRUE(test::magick_convert(source, c.options, std::string(c.coder) + ":'" + file.string() + "'"));
    const auto ours = bmp::read(test::read_file(file));
    ASSERT_TRUE(ours.ok()) << ours.error().full_text();
    const int difference = test::max_difference(test::rgba8_samples(*ours), test::magick_rgba8(file, "bmp"));
    EXPECT_GE(difference, 0);
    EXPECT_LE(difference, c.tolerance);
  }
}

TEST(Bmp, ReadsHandMadeVariants) {
  struct Case {
    const char* name;
    BmpSpec spec;
    PixelLayout layout;
    std::vector<std::uint8_t> samples;  // top row first
  };
  // 1-bit case: each 3-bit row is padded to 4 bytes and the file's first row is the bottom, 0xA0
  // giving indexes 1, 0, 1 (blue, red, blue), then 0x40 giving 0, 1, 0 on top. OS/2 case: 0x1F
  // holds indexes 1 and 15, both blue in the 16-entry three-byte palette.
  const std::array<std::uint8_t, 3> red{255, 0, 0};
  // 565 case: the little-endian words 0xF800 and 0x001F are full red and full blue, each 2-byte
  // row padded to 4. 32-bit cases: bytes are blue, green, red, then a top byte that becomes alpha
  // only when nonzero.
  const std::array<std::uint8_t, 3> blue{0, 0, 255};
  // Alpha bit fields: the word 0x8F0F gives red 15, green 0, blue 15 and alpha 8 of 15, scaled to
  // 255, 0, 255 and 136. RLE4 case: 2, 0x10 alternates indexes 1 and 0 along the bottom row, the
  // delta 1, 1 moves right and up to the top row's last pixel, and 1, 0x00 paints it red;
  // unreached pixels stay transparent, hence Rgba8.
  const std::vector<Case> cases = {
      {"1-bit bottom-up, padded rows",
       {.width = 3, .height = 2, .bpp = 1, .palette = {red, blue}, .pixels = {0xA0, 0, 0, 0, 0x40, 0, 0, 0}},
       PixelLayout::Rgb8,
       {255, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255}},
      {"OS/2 header, 4-bit, 3-byte palette",
       {.header_size = 12, .width = 2, .height = 1, .bpp = 4, .palette = {red, blue, red, red, red, red, red, red,
                                                                             red, red, red, red, red, red, red, blue},
        .pixels = {0x1F, 0, 0, 0}},
       PixelLayout::Rgb8,
       {0, 0, 255, 0, 0, 255}},
      {"short palette, index beyond it is black",
       {.width = 2, .height = 1, .bpp = 8, .colors_used = 1, .palette = {red}, .pixels = {0, 200, 0, 0}},
       PixelLayout::Rgb8,
       {255, 0, 0, 0, 0, 0}},
      {"16-bit 565 bit fields, top-down",
       {.width = 1, .height = -2, .bpp = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F},
        .pixels = {0x00, 0xF8, 0, 0, 0x1F, 0x00, 0, 0}},
       PixelLayout::Rgb8,
       {255, 0, 0, 0, 0, 255}},
      {"32-bit with a filled top byte has alpha",
       {.width = 1, .height = 1, .bpp = 32, .pixels = {10, 20, 30, 40}}, PixelLayout::Rgba8, {30, 20, 10, 40}},
      {"32-bit with a zero top byte is opaque",
       {.width = 1, .height = 1, .bpp = 32, .pixels = {10, 20, 30, 0}}, PixelLayout::Rgb8, {30, 20, 10}},
      {"V5 header, 10-bit masks with alpha",
       {.header_size = 124, .width = 1, .height = 1, .bpp = 32, .compression = 3,
        .masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
        .pixels = {0xFF, 0x03, 0x00, 0x40}},  // red 0, green 0, blue 1023, alpha 1 of 3
       PixelLayout::Rgba8,
       {0, 0, 255, 85}},
      {"alpha bit fields after a 40-byte header",
       {.width = 1, .height = 1, .bpp = 16, .compression = 6, .masks = {0x0F00, 0x00F0, 0x000F, 0xF000},
        .pixels = {0x0F, 0x8F, 0, 0}},
       PixelLayout::Rgba8,
       {255, 0, 255, 136}},
      {"RLE8 covering every pixel",
       {.width = 3, .height = 1, .bpp = 8, .compression = 1, .palette = {red, blue},
        .pixels = {2, 1, 1, 0, 0, 1}},  // two blue, one red, end of bitmap
       PixelLayout::Rgb8,
       {0, 0, 255, 0, 0, 255, 255, 0, 0}},
      {"RLE4 with delta leaves skipped pixels transparent",
       {.width = 4, .height = 2, .bpp = 4, .compression = 2, .palette = {red, blue},
        .pixels = {2, 0x10, 0, 2, 1, 1, 1, 0x00, 0, 1}},  // bottom row: blue red; delta (1,1); one red
       PixelLayout::Rgba8,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = bmp::read(make_bmp(c.spec));
    ASSERT_TRUE(image.ok()) << image.error().full_text();
    EXPECT_EQ(image->layout(), c.layout);
    EXPECT_EQ(std::vector<std::uint8_t>(image->u8().begin(), image->u8().end()), c.samples);
  }
}

TEST(Bmp, BadInputFailsCleanly) {
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  };
  // Each 6-byte row is padded to 8, so 16 bytes of pixels follow a 54-byte header.
  const Bytes good = make_bmp({.width = 2, .height = 2, .bpp = 24, .pixels = Bytes(16, 7)});
  const std::vector<Case> cases = {
      {"truncated pixels", Bytes(good.begin(), good.end() - 3), "unexpected end of file"},
      {"truncated header", Bytes(good.begin(), good.begin() + 30), "unexpected end of file"},
      {"absurd size", make_bmp({.width = 0x7FFFFFFF, .height = 0x7FFFFFFF, .bpp = 24}), "Limit error"},
      {"huge size, little data", make_bmp({.width = 10000, .height = 10000, .bpp = 24}), "unexpected end of file"},
      {"2-bit depth", make_bmp({.bpp = 2, .pixels = Bytes(4)}), "unsupported bit depth 2"},
      {"RLE8 run past the last row",
       make_bmp({.width = 3, .height = 1, .bpp = 8, .compression = 1, .palette = {{1, 2, 3}},
                 .pixels = {3, 0, 0, 0, 1, 0, 0, 1}}),
       "runs past the image"},
      {"RLE8 delta past the image",
       make_bmp({.width = 3, .height = 1, .bpp = 8, .compression = 1, .pixels = {0, 2, 0, 5, 0, 1}}),
       "runs past the image"},
      {"RLE4 absolute run cut short",
       make_bmp({.width = 8, .height = 1, .bpp = 4, .compression = 2, .pixels = {0, 8, 0x12}}),
       "unexpected end of file"},
      {"JPEG compression", make_bmp({.bpp = 24, .compression = 4, .pixels = Bytes(4)}), "unsupported compression 4"},
      {"not BMP", Bytes{'B', 'A', 0, 0}, "not a BMP file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = bmp::read(c.file);
    ASSERT_FALSE(image.ok());
    EXPECT_THAT(image.error().full_text(), ::testing::HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace raster
