/*
 * Tests the QOI codec. 8-bit RGB and RGBA images must round-trip exactly with the channel count
 * recorded in the header. Every other layout must read back as its conversion to Rgb8 or Rgba8.
 * Truncated or malformed input must give errors, and a header stating a huge size must be refused
 * by the limit check before decoding.
 */
#include "raster/codecs/qoi.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace raster {
namespace {

TEST(Qoi, EightBitColourRoundTripsExactly) {
  for (const PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    SCOPED_TRACE(layout_name(layout));
    const Image original = test::pattern(layout, 31, 9);
    auto bytes = qoi::write(original);
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    // Byte 12 of the 14-byte QOI header holds the channel count, 3 or 4. It follows the four-byte
    // magic and the big-endian width and height.
    EXPECT_EQ(bytes->at(12), original.channels());
    auto back = qoi::read(*bytes, Limits{});
    ASSERT_TRUE(back.ok()) << back.error().full_text();
    EXPECT_TRUE(*back == original);
    EXPECT_EQ(qoi::read_info(*bytes)->width, 31u);
  }
}

TEST(Qoi, OtherLayoutsBecomeRgbOrRgba) {
  if (!test::conversions_available()) GTEST_SKIP() << "layout conversions not built yet";
  for (const PixelLayout layout : test::kAllLayouts) {
    SCOPED_TRACE(layout_name(layout));
    const Image original = test::pattern(layout);
    auto back = qoi::read(qoi::write(original).value(), Limits{});
    ASSERT_TRUE(back.ok());
    // Layouts with alpha are expected as Rgba8 and the rest as Rgb8, so the reference is the
    // converted original.
    EXPECT_TRUE(*back == convert(original, has_alpha(layout) ? PixelLayout::Rgba8 : PixelLayout::Rgb8));
  }
}

TEST(Qoi, BadInputGivesErrors) {
  const auto good = qoi::write(test::pattern(PixelLayout::Rgba8)).value();
  // Each of these must fail: no bytes at all, 13 bytes (the header one byte short), exactly the
  // 14-byte header with no pixel data, and half the file.
  for (const std::size_t keep : {std::size_t{0}, std::size_t{13}, std::size_t{14}, good.size() / 2}) {
    EXPECT_FALSE(qoi::read(tavu_shared::ByteView(good.data(), keep), Limits{}).ok()) << keep;
  }
  auto bad_channels = good;
  // QOI allows only 3 or 4 channels, so a 2 here must make an otherwise valid file fail.
  bad_channels[12] = 2;
  EXPECT_FALSE(qoi::read(bad_channels, Limits{}).ok());
  // Twenty zero bytes lack the qoif magic.
  EXPECT_FALSE(qoi::read_info(tavu_shared::Bytes(20, 0)).ok());
}

TEST(Qoi, HugeHeaderFailsWithTheLimitErrorBeforeDecoding) {
  // "qoif", 100000 x 100000, 4 channels, sRGB, then the end marker only.
  const tavu_shared::Bytes bytes = {'q', 'o', 'i', 'f', 0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 4, 0,
                                    0, 0, 0, 0, 0, 0, 0, 1};
  // With default Limits, 100000 x 100000 x 4 channels is 40 GB of pixels, which must be refused as
  // a limit error. read_info takes no limits and still reports the stated height.
  auto image = qoi::read(bytes, Limits{});
  ASSERT_FALSE(image.ok());
  EXPECT_TRUE(test::is_limit_error(image.error())) << image.error().full_text();
  EXPECT_EQ(qoi::read_info(bytes)->height, 100000u);
  // Within the limits but beyond what qoi.h decodes: an error, not a crash.
  EXPECT_FALSE(qoi::read(bytes, Limits::none()).ok());
}

}  // namespace
}  // namespace raster
