/*
 * Tests the TGA writer: each case writes an image and checks the type, depth and descriptor bytes
 * of the header, that the run-length output is smaller than raw samples, and that ImageMagick
 * decodes it to the same pixels. A 16-bit grey image with alpha, converted on the way, decodes
 * like its Rgba8 conversion, and a width too large for the header makes the write fail with the
 * size in its error text.
 */
#include "raster/codecs/tga.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace raster {
namespace {

using tavu_shared::Bytes;

// Half flat (runs) and half varied (raw packets) so both packet kinds are exercised.
Image runs_and_noise(PixelLayout layout) {
  Image image = test::stepped_pattern(layout, 150, 3);  // wider than one 128-pixel packet
  const unsigned c = image.channels();
  for (std::size_t y = 0; y < 3; ++y) {
    for (std::size_t x = 0; x < 75; ++x) {
      // The left 75 pixels of each row hold y * 50 + k in channel k, the same in every pixel of
      // that row, so they form runs while the right half keeps the stepped values. This writes
      // through u8(), so callers pass only 8-bit layouts.
      for (std::size_t k = 0; k < c; ++k) image.u8()[(y * 150 + x) * c + k] = static_cast<std::uint8_t>(y * 50 + k);
    }
  }
  return image;
}

TEST(Tga, ImageMagickDecodesOurRunLengthOutput) {
  struct Case {
    PixelLayout layout;
    std::uint8_t type;
    std::uint8_t depth;
    std::uint8_t descriptor;
  };
  // By the TGA format, type 11 is run-length grey and 10 run-length true colour; descriptor 0x20
  // marks a top-left origin, and 0x28 adds 8 alpha bits for Rgba8.
  for (const Case c : {Case{PixelLayout::L8, 11, 8, 0x20}, Case{PixelLayout::Rgb8, 10, 24, 0x20},
                       Case{PixelLayout::Rgba8, 10, 32, 0x28}}) {
    SCOPED_TRACE(layout_name(c.layout));
    const Image image = runs_and_noise(c.layout);
    const auto bytes = tga::write(image);
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    EXPECT_EQ((*bytes)[2], c.type);
    EXPECT_EQ((*bytes)[16], c.depth);
    EXPECT_EQ((*bytes)[17], c.descriptor);
    // For Rgb8 there are 150 * 3 * 3 = 1350 samples, so the file must stay under 18 + 1012 bytes;
    // only compressing the flat half gets it there.
    EXPECT_LT(bytes->size(), 18 + image.sample_count() * 3 / 4);  // the flat half compresses
    test::expect_magick_reads(*bytes, "tga", image);
  }
}

TEST(Tga, ConvertedLayoutsDecodeToo) {
  if (!test::conversions_available()) GTEST_SKIP() << "layout conversions are not built yet";
  const Image image = test::stepped_pattern(PixelLayout::La16, 4, 2);
  const auto path = test::temp_path("la16.tga");
  test::write_file(path, tga::write(image).value());
  EXPECT_EQ(test::magick_rgba8(path, "tga"), test::rgba8_samples(convert(image, PixelLayout::Rgba8)));
}

TEST(Tga, SizesBeyondTheHeaderFail) {
  // TGA stores width in 16 bits, at most 65535, so a width of 70000 cannot be written.
  const auto bytes = tga::write(Image::create(70000, 1, PixelLayout::L8).value());
  ASSERT_FALSE(bytes.ok());
  EXPECT_THAT(bytes.error().full_text(), ::testing::HasSubstr("70000x1"));
}

}  // namespace
}  // namespace raster
