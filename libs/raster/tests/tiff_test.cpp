#include "raster/codecs/tiff.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace raster {
namespace {

using test::fixture;

struct TiffFixture {
  const char* file;
  PixelLayout layout;
  int tolerance;  // in 16-bit units against ImageMagick's decoding
};

// Fixtures (20x12; colour from `convert -size 20x12 xc: -sparse-color barycentric '0,0 red 19,0 lime 0,11 blue'`,
// alpha from a white-gray20 vertical gradient applied with -compose copyopacity), then:
//   lzw_rgb8        -depth 8 -compress lzw
//   deflate_rgba16  (with alpha) -depth 16 -compress zip
//   bigendian_rgba16  tiffcp -B -c none deflate_rgba16.tif
//   float_rgb       -define quantum:format=floating-point -depth 32 -compress zip
//   palette         -colors 6 -type palette -compress none (4-bit indices, 16-bit colour map)
//   tiled_rgba8     (with alpha) -depth 8 -define tiff:tile-geometry=16x16 -compress lzw
//   planar_rgba8    (with alpha) -depth 8 -interlace plane -compress none
//   bilevel         -colorspace gray -threshold 50% -depth 1 -type bilevel -compress none
//   grey_alpha16    (with alpha) -colorspace gray -type grayscalealpha -depth 16 -compress zip
//   ycbcr_jpeg      tiffcp -c jpeg lzw_rgb8.tif (YCbCr, JPEG, read through libtiff's RGBA path)
//   cmyk            -colorspace cmyk -depth 8 -compress none
//   associated_rgba8 (with alpha) -depth 8 -define tiff:alpha=associated -compress none
const TiffFixture kFixtures[] = {
    {"lzw_rgb8.tif", PixelLayout::Rgb8, 0},
    {"deflate_rgba16.tif", PixelLayout::Rgba16, 0},
    {"bigendian_rgba16.tif", PixelLayout::Rgba16, 0},
    {"float_rgb.tif", PixelLayout::Rgb32F, 1},
    {"palette.tif", PixelLayout::Rgb16, 0},  // its map entries are not 8-bit values
    {"tiled_rgba8.tif", PixelLayout::Rgba8, 0},
    {"planar_rgba8.tif", PixelLayout::Rgba8, 0},
    {"bilevel.tif", PixelLayout::L8, 0},
    {"grey_alpha16.tif", PixelLayout::La16, 0},
    {"ycbcr_jpeg.tif", PixelLayout::Rgba8, 6 * 257},
    {"cmyk.tif", PixelLayout::Rgba8, 2 * 257},
    {"associated_rgba8.tif", PixelLayout::Rgba8, 2 * 257},
};

TEST(Tiff, ReadsFixturesLikeAnIndependentDecoder) {
  for (const auto& c : kFixtures) {
    SCOPED_TRACE(c.file);
    const auto bytes = fixture(c.file);
    auto image = tiff::read(bytes, Limits{});
    ASSERT_TRUE(image.ok()) << image.error().full_text();
    EXPECT_EQ(image->layout(), c.layout) << layout_name(image->layout());
    EXPECT_EQ(image->width(), 20u);
    EXPECT_EQ(image->height(), 12u);
    const auto info = tiff::read_info(bytes);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->width, 20u);
    EXPECT_LE(test::max_difference_to_magick(*image, std::filesystem::path(TAVU_TEST_DATA_DIR) / c.file), c.tolerance);
  }
}

TEST(Tiff, EveryLayoutRoundTripsExactlyAndOthersCanReadIt) {
  for (const PixelLayout layout : test::kAllLayouts) {
    SCOPED_TRACE(layout_name(layout));
    const Image original = test::pattern(layout);
    auto bytes = tiff::write(original);
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    auto back = tiff::read(*bytes, Limits{});
    ASSERT_TRUE(back.ok()) << back.error().full_text();
    EXPECT_TRUE(*back == original);

    const test::TempFile file("out.tif", *bytes);
    EXPECT_EQ(test::command_output("identify -format '%w %h' '" + file.path().string() + "'"), "13 7");
    // ImageMagick rounds floats to 16 bits on its own.
    const int tolerance = sample_type(layout) == SampleType::F32 ? 1 : 0;
    EXPECT_LE(test::max_difference_to_magick(original, file.path()), tolerance);
  }
}

// A little-endian TIFF of one IFD whose strip holds `strip` bytes, for headers no writer would make.
// With `colour_map` (3 x 2^bits entries, red then green then blue) a palette image.
tavu_shared::Bytes handmade_tiff(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint16_t samples,
                                 std::uint16_t photometric, std::size_t strip,
                                 const std::vector<std::uint16_t>& colour_map = {}) {
  tavu_shared::Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto put16 = [&](std::uint32_t v) { b.push_back(static_cast<std::uint8_t>(v)); b.push_back(static_cast<std::uint8_t>(v >> 8)); };
  const auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
  const std::uint16_t entries = colour_map.empty() ? 8 : 9;
  const std::uint32_t data_at = 8u + 2u + entries * 12u + 4u;
  put16(entries);
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    put16(tag); put16(type); put32(1); put32(value);
  };
  entry(256, 4, width);
  entry(257, 4, height);
  entry(258, 3, bits);
  entry(259, 3, 1);
  entry(262, 3, photometric);
  entry(273, 4, data_at);
  entry(277, 3, samples);
  entry(279, 4, static_cast<std::uint32_t>(strip));
  if (!colour_map.empty()) {
    put16(320); put16(3); put32(static_cast<std::uint32_t>(colour_map.size()));
    put32(data_at + static_cast<std::uint32_t>(strip));
  }
  put32(0);
  b.resize(b.size() + strip, 0x5A);
  for (const std::uint16_t v : colour_map) put16(v);
  return b;
}

TEST(Tiff, BadInputGivesErrors) {
  const auto good = fixture("lzw_rgb8.tif");
  for (const std::size_t keep : {std::size_t{0}, std::size_t{4}, std::size_t{12}, good.size() / 2}) {
    const tavu_shared::ByteView truncated(good.data(), keep);
    EXPECT_FALSE(tiff::read(truncated, Limits{}).ok()) << keep;
  }
  const tavu_shared::Bytes garbage(300, 0xA7);
  const auto refused = tiff::read(garbage, Limits{});
  ASSERT_FALSE(refused.ok());
  // libtiff's text, without the name of our in-memory handle that it gives as the module.
  EXPECT_EQ(refused.error().message(), "TIFF error: Not a TIFF or MDI file, bad magic number 42919 (0xa7a7)");
  EXPECT_FALSE(tiff::read_info(garbage).ok());

  // A strip too short for the rows it claims.
  EXPECT_FALSE(tiff::read(handmade_tiff(64, 64, 8, 1, 1, 10), Limits{}).ok());
}

TEST(Tiff, HugeHeaderFailsWithTheLimitErrorBeforeDecoding) {
  const auto bytes = handmade_tiff(100000, 100000, 8, 3, 2, 16);
  auto image = tiff::read(bytes, Limits{});
  ASSERT_FALSE(image.ok());
  EXPECT_TRUE(test::is_limit_error(image.error())) << image.error().full_text();
  auto info = tiff::read_info(bytes);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->width, 100000u);
}

TEST(Tiff, HandmadeFourBitGreyIsWidenedToEightBits) {
  // 2x1 pixels, values 0x3 and 0xF: 0x3F, min-is-black.
  auto bytes = handmade_tiff(2, 1, 4, 1, 1, 1);
  bytes.back() = 0x3F;
  auto image = tiff::read(bytes, Limits{});
  ASSERT_TRUE(image.ok()) << image.error().full_text();
  ASSERT_EQ(image->layout(), PixelLayout::L8);
  EXPECT_EQ(image->u8()[0], 0x33);
  EXPECT_EQ(image->u8()[1], 0xFF);
  // The same bits read as min-is-white are inverted.
  bytes = handmade_tiff(2, 1, 4, 1, 0, 1);
  bytes.back() = 0x3F;
  image = tiff::read(bytes, Limits{});
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->u8()[0], 0xCC);
  EXPECT_EQ(image->u8()[1], 0x00);
}

TEST(Tiff, PaletteMapsOfEightBitValuesGiveRgb8) {
  // 1-bit palette, 2x1 pixels with indices 1 and 0; entries scaled by 257 as most writers store them.
  const std::vector<std::uint16_t> map = {10 * 257, 200 * 257, 20 * 257, 210 * 257, 30 * 257, 220 * 257};
  auto bytes = handmade_tiff(2, 1, 1, 1, 3, 1, map);
  bytes[bytes.size() - map.size() * 2 - 1] = 0x80;  // the strip's one byte: bits 1, 0
  auto image = tiff::read(bytes, Limits{});
  ASSERT_TRUE(image.ok()) << image.error().full_text();
  ASSERT_EQ(image->layout(), PixelLayout::Rgb8);
  const std::vector<std::uint8_t> expected = {200, 210, 220, 10, 20, 30};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image->u8().begin()));
}

}  // namespace
}  // namespace raster
