/*
 * Tests the ICO codec. Images round-trip through ico::write and ico::read, and ImageMagick decodes
 * them the same way, while images over 256 pixels wide are refused. A hand-built two-entry icon
 * shows the reader picks its largest entry and applies the AND mask as alpha. Files ImageMagick
 * writes are read back, and damaged directories fail with specific messages. two_entry_icon
 * assembles its bytes with the little-endian writers from reader_util, and the damage cases patch
 * copies of it.
 */
#include "raster/codecs/ico.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "codecs/reader_util.hpp"
#include "raster/codecs/pnm.hpp"

namespace raster {
namespace {

using tavu_shared::Bytes;

Image with_transparency(std::uint32_t w, std::uint32_t h) {
  Image image = test::stepped_pattern(PixelLayout::Rgba8, w, h);
  // Alpha samples sit at indices 3, 7, 11 and so on; index 7 or 35 becomes 0, 15 becomes 128, the
  // rest 255, so some pixels are clear and some half-clear.
  for (std::size_t i = 3; i < image.sample_count(); i += 4) image.u8()[i] = i % 7 == 0 ? 0 : (i % 5 == 0 ? 128 : 255);
  return image;
}

TEST(Ico, WriteReadRoundTripsAndImageMagickAgrees) {
  for (const std::uint32_t size : {5u, 256u}) {
    SCOPED_TRACE(size);
    // A small 5x3 image and the largest accepted size, 256x256.
    const Image image = with_transparency(size, size == 5 ? 3 : size);
    const auto bytes = ico::write(image);
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    const auto back = ico::read(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().full_text();
    EXPECT_EQ(*back, image);
    test::expect_magick_reads(*bytes, "ico", image);
  }
}

TEST(Ico, ImagesOver256PixelsAreRefused) {
  const auto bytes = ico::write(test::stepped_pattern(PixelLayout::Rgba8, 257, 10));
  ASSERT_FALSE(bytes.ok());
  // One pixel wider than 256 is enough to be refused.
  EXPECT_EQ(bytes.error().message(), "ICO image is too large: 257x10 (at most 256x256)");
}

// Two entries: a 1x1 32-bit image listed first, then a 2x2 8-bit palette image whose AND mask hides one pixel.
Bytes two_entry_icon() {
  using namespace raster::detail;
  Bytes small;  // 1x1, 32 bpp
  // The 40-byte header size and width 1 come first; height is 2 because an icon bitmap's height
  // counts colour rows and mask rows together.
  put_u32le(small, 40);
  put_u32le(small, 1);
  put_u32le(small, 2);
  put_u16le(small, 1);
  put_u16le(small, 32);
  // Zero-fills the rest of the 40-byte header.
  small.resize(40, 0);
  // One BGRA pixel, then its AND-mask row padded to four bytes and all clear, so the pixel stays
  // visible.
  small.insert(small.end(), {1, 2, 3, 255, 0, 0, 0, 0});
  Bytes big;  // 2x2, 8 bpp, two palette entries
  put_u32le(big, 40);
  put_u32le(big, 2);
  // Height 4 for two colour rows plus two mask rows.
  put_u32le(big, 4);
  put_u16le(big, 1);
  put_u16le(big, 8);
  // Pads to byte 32, where the header's colours-used field sits.
  big.resize(32, 0);
  put_u32le(big, 2);  // colours used
  big.resize(40, 0);
  big.insert(big.end(), {0, 0, 255, 0, 255, 0, 0, 0});  // red, blue (BGR0)
  // Rows are stored bottom first, each padded from two index bytes to four.
  big.insert(big.end(), {0, 1, 0, 0, 1, 1, 0, 0});      // bottom row: red blue; top row: blue blue
  // Each mask row is four bytes too; 0x40 sets the second pixel's bit in the bottom row.
  big.insert(big.end(), {0x40, 0, 0, 0, 0x00, 0, 0, 0});  // bottom row's second pixel is transparent
  Bytes out;
  put_u16le(out, 0);
  // Type 1 marks an icon, followed by the entry count of 2.
  put_u16le(out, 1);
  put_u16le(out, 2);
  // Image data starts after the 6-byte header and two 16-byte directory entries: 38.
  const std::uint32_t first = 6 + 32;
  for (const auto& [data, side, bpp, offset] :
       {std::tuple{&small, 1u, 32u, first}, std::tuple{&big, 2u, 8u, first + static_cast<std::uint32_t>(small.size())}}) {
    // Each 16-byte entry holds width, height, colour count, a reserved byte, planes, bits per
    // pixel, data size and data offset.
    put_u8(out, side);
    put_u8(out, side);
    put_u8(out, 0);
    put_u8(out, 0);
    put_u16le(out, 1);
    put_u16le(out, bpp);
    put_u32le(out, static_cast<std::uint32_t>(data->size()));
    put_u32le(out, offset);
  }
  out.insert(out.end(), small.begin(), small.end());
  out.insert(out.end(), big.begin(), big.end());
  return out;
}

TEST(Ico, ReadsTheLargestEntryWithItsMaskAsAlpha) {
  const Bytes icon = two_entry_icon();
  const auto image = ico::read(icon);
  ASSERT_TRUE(image.ok()) << image.error().full_text();
  EXPECT_EQ(image->layout(), PixelLayout::Rgba8);
  EXPECT_EQ(std::vector<std::uint8_t>(image->u8().begin(), image->u8().end()),
            (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255, 0}));
  const auto info = ico::read_info(icon);
  ASSERT_TRUE(info.ok());
  // read_info reports the larger entry as well.
  EXPECT_EQ(info->width, 2u);
  EXPECT_EQ(info->height, 2u);
}

TEST(Ico, ReadsWhatImageMagickWrites) {
  const auto source = test::temp_path("source.pam");
  test::write_file(source, pnm::write(with_transparency(7, 5)).value());
  // Once with full alpha, and once as a 16-colour palette without alpha.
  for (const char* options : {"", "-alpha off -colors 16 -type palette"}) {
    SCOPED_TRACE(options);
    const auto file = test::temp_path("im.ico");
    ASSERT_TRUE(test::magick_convert(source, options, "ico:'" + file.string() + "'"));
    const auto ours = ico::read(test::read_file(file));
    ASSERT_TRUE(ours.ok()) << ours.error().full_text();
    // Our pixels must match ImageMagick's own decoding exactly.
    EXPECT_EQ(test::rgba8_samples(*ours), test::magick_rgba8(file, "ico"));
  }
}

TEST(Ico, PngEntries) {
#if __has_include("raster/codecs/png.hpp")
  const auto source = test::temp_path("source.pam");
  test::write_file(source, pnm::write(with_transparency(256, 256)).value());
  const auto file = test::temp_path("png.ico");
  ASSERT_TRUE(test::magick_convert(source, "", "ico:'" + file.string() + "'"));
  const auto ours = ico::read(test::read_file(file));
  ASSERT_TRUE(ours.ok()) << ours.error().full_text();
  EXPECT_EQ(test::rgba8_samples(*ours), test::magick_rgba8(file, "ico"));
#else
  GTEST_SKIP() << "the PNG reader is not built yet";
#endif
}

TEST(Ico, BadInputFailsCleanly) {
  const Bytes icon = two_entry_icon();
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  };
  Bytes outside = icon;
  // Offsets are little-endian, so these writes set each low byte: 38 and 86 both become 255, past
  // the 150-byte file.
  outside[6 + 12] = 0xFF;  // first entry's offset far beyond the end
  outside[6 + 16 + 12] = 0xFF;
  Bytes short_entry = icon;
  // Sets the second entry's size to 44: its 40-byte header and only 4 of its 8 palette bytes.
  short_entry[6 + 16 + 8] = 44;  // the 2x2 entry ends inside its palette
  short_entry[6 + 16 + 9] = 0;
  const std::vector<Case> cases = {
      {"truncated directory", Bytes(icon.begin(), icon.begin() + 20), "unexpected end of file"},
      {"no entries", Bytes{0, 0, 1, 0, 0, 0}, "no images"},
      {"entries outside the file", outside, "no icon image lies inside the file"},
      {"entry ends inside its palette", short_entry, "unexpected end of file"},
      {"not ICO", Bytes{0, 0, 3, 0, 1, 0}, "not an ICO file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = ico::read(c.file);
    ASSERT_FALSE(image.ok());
    EXPECT_THAT(image.error().full_text(), ::testing::HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace raster
