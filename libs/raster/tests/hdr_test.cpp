/*
 * Checks the Radiance HDR codec. Rgb32F images round-trip exactly through hdr::write and
 * hdr::read, and other layouts are written as their Rgb32F conversion. ImageMagick must read the
 * output, and hand-built files with old-style run-length rows must decode. Malformed headers and
 * pixel data fail with specific messages. text turns a string into the byte buffer the reader
 * takes.
 */
#include "raster/codecs/hdr.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"
#include "raster/convert.hpp"

namespace raster {
namespace {

using tavu_shared::Bytes;
using namespace std::string_literals;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Multiples of 1/64 below 4 are exact in RGBE, so the round trip must be exact too.
TEST(Hdr, WriteReadRoundTrips) {
  for (const std::uint32_t width : {3u, 9u, 300u}) {  // flat rows, and run-length rows with and without long runs
    SCOPED_TRACE(width);
    Image image = test::stepped_pattern(PixelLayout::Rgb32F, width, 4);
    // Setting the first half of the samples to 0.5 gives long runs of one pixel value for the
    // run-length coder.
    for (std::size_t i = 0; i < image.sample_count() / 2; ++i) image.f32()[i] = 0.5f;
    const auto bytes = hdr::write(image);
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    const auto back = hdr::read(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().full_text();
    EXPECT_EQ(*back, image);
    if (width == 300) {
      // Flat RGBE needs 4 bytes per pixel, 300 * 4 * 4 = 4800 bytes for the four rows; the bound
      // is three quarters of that, 3600.
      EXPECT_LT(bytes->size(), width * 4 * 4 * 3 / 4);  // the long runs compress
    }
  }
}

// The writer converts other layouts a band of rows at a time; 150 rows end in a partial band.
TEST(Hdr, ConvertedLayoutsWriteAsTheirFloatConversion) {
  for (const PixelLayout layout : {PixelLayout::L8, PixelLayout::Rgb8, PixelLayout::Rgba16}) {
    SCOPED_TRACE(layout_name(layout));
    const Image image = test::stepped_pattern(layout, 9, 150);
    EXPECT_EQ(hdr::write(image).value(), hdr::write(convert(image, PixelLayout::Rgb32F)).value());
  }
}

TEST(Hdr, ImageMagickReadsWhatWeWrite) {
  Image image = Image::create(10, 2, PixelLayout::Rgb32F).value();
  // Sample i belongs to pixel i / 3, so pixels alternate between 1.0 and 0.0 along each row, with
  // all three channels equal.
  for (std::size_t i = 0; i < image.sample_count(); ++i) image.f32()[i] = (i / 3) % 2 == 0 ? 1.0f : 0.0f;
  const auto path = test::temp_path("out.hdr");
  test::write_file(path, hdr::write(image).value());
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  const auto pixels = test::magick_rgba8(path, "hdr", &w, &h);
  EXPECT_EQ(w, 10u);
  EXPECT_EQ(h, 2u);
  ASSERT_EQ(pixels.size(), 10u * 2 * 4);
  // Red of each of the 20 pixels: 1.0 reads as 255 and 0.0 as 0.
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(pixels[i * 4], i % 2 == 0 ? 255 : 0) << i;
}

TEST(Hdr, ReadsOldStyleRunLengthRows) {
  // One literal pixel, then repeat markers of 1 and 1<<8: 1 + 257 pixels, then a different pixel.
  std::string file = "#?RGBE\nEXPOSURE=1.0\n\n-Y 1 +X 259\n";
  // The first marker repeats once and the second, shifted by 8, repeats 256 more times, filling
  // pixels 1 to 257; the last four bytes are pixel 258, for 259 in all.
  file += "\x80\x40\x20\x81"s + "\x01\x01\x01\x01"s + "\x01\x01\x01\x01"s + "\x80\x80\x80\x80"s;
  const auto image = hdr::read(text(file));
  ASSERT_TRUE(image.ok()) << image.error().full_text();
  const auto px = image->f32();
  ASSERT_EQ(px.size(), 259u * 3);
  EXPECT_EQ(px[0], 1.0f);
  EXPECT_EQ(px[1], 0.5f);
  EXPECT_EQ(px[2], 0.25f);
  // Pixel 257 is still the repeated colour.
  EXPECT_EQ(px[257 * 3 + 2], 0.25f);
  // Pixel 258 is the different one.
  EXPECT_EQ(px[258 * 3], 0.5f);
}

TEST(Hdr, BadInputFailsCleanly) {
  // A header that reaches the resolution line; each case below appends one defect.
  const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"other orientation", head + "+Y 2 +X 2\n", "unsupported orientation"},
      {"XYZ samples", "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n\x80\x80\x80\x80", "unsupported FORMAT"},
      {"bad resolution", head + "-Y two +X 2\n", "bad resolution line"},
      {"truncated flat row", head + "-Y 1 +X 2\n\x80\x80\x80\x80", "unexpected end of file"},
      {"run past the row", head + "-Y 1 +X 8\n\x02\x02\x00\x08\xFF\x01"s, "runs past the row"},
      {"zero literal count", head + "-Y 1 +X 8\n\x02\x02\x00\x08\x00"s, "bad run-length data"},
      {"absurd size", head + "-Y 4000000000 +X 4000000000\n", "Limit error"},
      {"repeat without a pixel", head + "-Y 1 +X 2\n\x01\x01\x01\x02", "repeat marker starts the row"},
      {"not HDR", "#?OTHER\n\n-Y 1 +X 1\n", "not a Radiance HDR file"},
  };
  // Every case must fail, matched on a substring of the error's full text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = hdr::read(text(c.file));
    ASSERT_FALSE(image.ok());
    EXPECT_THAT(image.error().full_text(), ::testing::HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace raster
