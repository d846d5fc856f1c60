/*
 * Tests the DDS reader on files assembled byte by byte with make_dds and on files that ImageMagick
 * writes. One shared pair of BC1 blocks checks the three-colour mode and the cropping of partial
 * blocks. A table of one-pixel files checks the mask-based and DX10 formats, and a table of broken
 * files checks that each one fails with a matching error message instead of producing an image.
 */
#include "raster/codecs/dds.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"
#include "codecs/reader_util.hpp"
#include "raster/codecs/pnm.hpp"

namespace raster {
namespace {

using tavu_shared::Bytes;

// Packs the first character into the low byte, so the value written little-endian gives back the
// four characters in order.
constexpr std::uint32_t code(const char (&s)[5]) {
  return static_cast<std::uint32_t>(s[0]) | static_cast<std::uint32_t>(s[1]) << 8 |
         static_cast<std::uint32_t>(s[2]) << 16 | static_cast<std::uint32_t>(s[3]) << 24;
}

// A hand-made DDS: the 128-byte header, an optional DX10 header, then the data.
Bytes make_dds(std::uint32_t width, std::uint32_t height, std::uint32_t pixel_flags, std::uint32_t fourcc,
               std::uint32_t bits, std::array<std::uint32_t, 4> masks, const Bytes& data,
               std::optional<std::uint32_t> dxgi = std::nullopt) {
  using namespace raster::detail;
  Bytes out = {'D', 'D', 'S', ' '};
  put_u32le(out, 124);
  put_u32le(out, 0x1007);
  put_u32le(out, height);
  put_u32le(out, width);
  // Zero-fills up to byte 76 so that the 32-byte pixel-format block that follows starts there.
  out.resize(4 + 72, 0);
  put_u32le(out, 32);
  put_u32le(out, pixel_flags);
  put_u32le(out, fourcc);
  put_u32le(out, bits);
  for (const auto m : masks) put_u32le(out, m);
  put_u32le(out, 0x1000);
  // Pads to 128 bytes, so the DX10 header or the data always starts at the same offset.
  out.resize(128, 0);
  if (dxgi) {
    put_u32le(out, *dxgi);
    put_u32le(out, 3);  // 2D texture
    put_u32le(out, 0);
    put_u32le(out, 1);
    put_u32le(out, 0);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The same BC1 block twice over a 5x2 image (two blocks wide, cropped); index 2 is the mean of the two
// colours and index 3 transparent black.
Bytes bc1_blocks() {
  // c0 = 0x001F (blue) < c1 = 0xF800 (red) selects the three-colour mode. Row 0 indices 0 1 2 3, row 1 3 2 1 0.
  Bytes data;
  // Each 8-byte block is two little-endian colours followed by four index bytes; the last two
  // index bytes are rows 2 and 3, which a 2-high image never shows.
  for (int i = 0; i < 2; ++i) data.insert(data.end(), {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0x1B, 0, 0});
  return data;
}

TEST(Dds, DecodesBc1ThreeColourModeAndCropsPartialBlocks) {
  const auto image = dds::read(make_dds(5, 2, 0x4, code("DXT1"), 0, {}, bc1_blocks()));
  ASSERT_TRUE(image.ok()) << image.error().full_text();
  ASSERT_EQ(image->width(), 5u);
  // Pixels 0-3 come from the first block: blue, red, their mean (255 / 2 = 127.5, rounded to 128)
  // and transparent black. Pixel 4 is column 0 of the second block, blue again, and that block's
  // other columns are cropped.
  const std::vector<std::uint8_t> row0 = {0, 0, 255, 255, 255, 0, 0, 255, 128, 0, 128, 255, 0, 0, 0, 0, 0, 0, 255, 255};
  const std::vector<std::uint8_t> row1 = {0, 0, 0, 0, 128, 0, 128, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0};
  const auto px = image->u8();
  EXPECT_EQ(std::vector<std::uint8_t>(px.begin(), px.begin() + 20), row0);
  EXPECT_EQ(std::vector<std::uint8_t>(px.begin() + 20, px.end()), row1);
}

TEST(Dds, ReadsUncompressedByMasksAndDx10) {
  const Bytes bgra = {10, 20, 30, 40};
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::uint8_t> rgba;
  };
  // The masks place red in byte 2, green in byte 1 and blue in byte 0 of the little-endian word,
  // so stored 10 20 30 40 reads as RGBA 30 20 10 40; a zero alpha mask gives opaque 255.
  const std::vector<Case> cases = {
      {"A8R8G8B8", make_dds(1, 1, 0x41, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, bgra), {30, 20, 10, 40}},
      {"X8R8G8B8", make_dds(1, 1, 0x40, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0}, bgra), {30, 20, 10, 255}},
      {"DX10 R8G8B8A8", make_dds(1, 1, 0x4, code("DX10"), 0, {}, bgra, 28), {10, 20, 30, 40}},
      {"DX10 BC1", make_dds(5, 2, 0x4, code("DX10"), 0, {}, bc1_blocks(), 71), {0, 0, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = dds::read(c.file);
    ASSERT_TRUE(image.ok()) << image.error().full_text();
    EXPECT_EQ(std::vector<std::uint8_t>(image->u8().begin(), image->u8().begin() + 4), c.rgba);
  }
}

// ImageMagick's encoder and decoder against our decoder, for each compression and a size that is not a
// multiple of four.
TEST(Dds, ReadsWhatImageMagickWrites) {
  Image image = test::stepped_pattern(PixelLayout::Rgba8, 7, 5);
  // Gives each pixel its own alpha (sample index times 13, wrapped to 8 bits), so the DXT3 and
  // DXT5 alpha is compared too.
  for (std::size_t i = 3; i < image.sample_count(); i += 4) image.u8()[i] = static_cast<std::uint8_t>(i * 13);
  const auto source = test::temp_path("source.pam");
  test::write_file(source, pnm::write(image).value());
  for (const char* compression : {"dxt1", "dxt3", "dxt5", "none"}) {
    SCOPED_TRACE(compression);
    const auto file = test::temp_path(std::string(compression) + ".dds");
    ASSERT_TRUE(test::magick_convert(source, std::string("-define dds:mipmaps=0 -define dds:compression=") + compression,
                                     "dds:'" + file.string() + "'"));
    const auto ours = dds::read(test::read_file(file));
    ASSERT_TRUE(ours.ok()) << ours.error().full_text();
    // Both our decode and ImageMagick's decode of the same file are compared as 8-bit RGBA.
    const int difference = test::max_difference(test::rgba8_samples(*ours), test::magick_rgba8(file, "dds"));
    EXPECT_GE(difference, 0);
    EXPECT_LE(difference, 2);  // interpolated block colours may round differently
  }
}

TEST(Dds, BadInputFailsCleanly) {
  const Bytes good = make_dds(5, 2, 0x4, code("DXT1"), 0, {}, bc1_blocks());
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  };
  // The absurd size has no data at all but must still fail with the limit error, so the dimensions
  // are checked before any data is read; the 90-byte file is cut inside the 128-byte header.
  const std::vector<Case> cases = {
      {"truncated blocks", Bytes(good.begin(), good.end() - 1), "unexpected end of file"},
      {"truncated header", Bytes(good.begin(), good.begin() + 90), "unexpected end of file"},
      {"other compression", make_dds(4, 4, 0x4, code("ATI2"), 0, {}, Bytes(16)), "unsupported compression \"ATI2\""},
      {"other DXGI format", make_dds(4, 4, 0x4, code("DX10"), 0, {}, Bytes(16), 98), "unsupported DXGI format 98"},
      {"absurd size", make_dds(0xFFFFFFF0, 0xFFFFFFF0, 0x4, code("DXT5"), 0, {}, {}), "Limit error"},
      {"luminance", make_dds(1, 1, 0x20000, 0, 8, {0xFF, 0, 0, 0}, Bytes(1)), "unsupported pixel format"},
      {"not DDS", Bytes{'D', 'D', 'S', '!'}, "not a DDS file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = dds::read(c.file);
    ASSERT_FALSE(image.ok());
    EXPECT_THAT(image.error().full_text(), ::testing::HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace raster
