/*
 * Checks the layout conversions with small hand-built images, using the helpers make, v8 and v16:
 * every pair of layouts, depth widening and narrowing, clamping and rounding of floats, colour to
 * grey, grey to colour with alpha, and a zero-width image. The expected values are written out by
 * hand, so each test pins the exact rounding: 8 to 16 bits multiplies by 257, 16 to 8 rounds v /
 * 257 to the nearest level, and float to integer clamps to [0, 1] before it scales.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "raster/convert.hpp"
#include "test_support.hpp"

namespace raster {
namespace {

using test::kAllLayouts;
using test::make;
using test::v16;
using test::v8;

// Every pair of layouts: grey levels with an alpha go out to one layout and back to grey with alpha. Grey
// survives every route (luma of equal channels is the grey itself, 8 -> 16 -> 8 and 8 -> float -> 8 are
// exact); the alpha survives when both layouts carry one and comes back opaque otherwise.
TEST(Convert, EveryPairRoundTripsGreyAndAlpha) {
  std::vector<std::uint8_t> samples;
  // Pixel v holds grey v and alpha 255 - v, so every 8-bit value appears in both channels and a
  // swapped channel shows at once; the 256 pixels fill the 16x16 image exactly.
  for (unsigned v = 0; v < 256; ++v) {
    samples.push_back(static_cast<std::uint8_t>(v));
    samples.push_back(static_cast<std::uint8_t>(255 - v));
  }
  const Image source = make(16, 16, PixelLayout::La8, samples);
  for (const auto from : kAllLayouts) {
    for (const auto to : kAllLayouts) {
      // Converting to `from` first makes it the real starting layout; a `from` without alpha has
      // already dropped it here, which is why alpha_kept needs both layouts.
      const Image there = convert(convert(source, from), to);
      ASSERT_EQ(there.layout(), to);
      ASSERT_EQ(there.width(), 16u);
      ASSERT_EQ(there.height(), 16u);
      const Image back = convert(there, PixelLayout::La8);
      const bool alpha_kept = has_alpha(from) && has_alpha(to);
      for (std::size_t i = 0; i < 256; ++i) {
        ASSERT_EQ(back.u8()[2 * i], samples[2 * i]) << layout_name(from) << " -> " << layout_name(to) << " at " << i;
        ASSERT_EQ(back.u8()[2 * i + 1], alpha_kept ? samples[2 * i + 1] : 255)
            << layout_name(from) << " -> " << layout_name(to) << " at " << i;
      }
    }
  }
}

TEST(Convert, DepthScaling) {
  std::vector<std::uint8_t> bytes(256);
  for (unsigned v = 0; v < 256; ++v) bytes[v] = static_cast<std::uint8_t>(v);
  const Image wide = convert(make(256, 1, PixelLayout::L8, bytes), PixelLayout::L16);
  // For example, 7 widens to 1799 and 255 widens to 65535.
  for (unsigned v = 0; v < 256; ++v) EXPECT_EQ(wide.u16()[v], v * 257);

  std::vector<std::uint16_t> words(65536);
  for (unsigned v = 0; v < 65536; ++v) words[v] = static_cast<std::uint16_t>(v);
  // All 65536 values fill a 256x256 image and each must narrow to the nearest level: 128 / 257 =
  // 0.498 gives 0, while 129 / 257 = 0.502 gives 1.
  const Image narrow = convert(make(256, 256, PixelLayout::L16, words), PixelLayout::L8);
  for (unsigned v = 0; v < 65536; ++v) {
    ASSERT_EQ(narrow.u8()[v], static_cast<unsigned>(std::lround(v / 257.0))) << v;
  }

  const Image unit = convert(make(2, 1, PixelLayout::Rgb16, std::vector<std::uint16_t>{0, 32768, 65535, 1, 2, 3}),
                             PixelLayout::Rgb32F);
  EXPECT_EQ(unit.f32()[0], 0.0f);
  EXPECT_FLOAT_EQ(unit.f32()[1], 32768.0f / 65535.0f);
  EXPECT_EQ(unit.f32()[2], 1.0f);
}

TEST(Convert, FloatsAreClampedAndRounded) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Image source = make(2, 1, PixelLayout::Rgb32F, std::vector<float>{-1.0f, nan, 0.5f, 2.0f, inf, -inf});
  // NaN narrows to 0, the same as a negative value; 0.5 * 255 = 127.5 rounds up to 128 and 0.5 *
  // 65535 = 32767.5 rounds up to 32768.
  EXPECT_EQ(v8(convert(source, PixelLayout::Rgb8)), (std::vector<std::uint8_t>{0, 0, 128, 255, 255, 0}));
  EXPECT_EQ(v16(convert(source, PixelLayout::Rgb16)), (std::vector<std::uint16_t>{0, 0, 32768, 65535, 65535, 0}));
  // Float to float keeps values outside [0, 1]; only the alpha is added.
  const Image wide = convert(source, PixelLayout::Rgba32F);
  EXPECT_EQ(wide.f32()[0], -1.0f);
  EXPECT_TRUE(std::isnan(wide.f32()[1]));
  // Indices 3 and 7 are the opaque alphas added to the two pixels, with the source values kept at
  // 0-2 and 4-6.
  EXPECT_EQ(wide.f32()[3], 1.0f);
  EXPECT_EQ(wide.f32()[5], inf);
  EXPECT_EQ(wide.f32()[6], -inf);
  EXPECT_EQ(wide.f32()[7], 1.0f);
}

TEST(Convert, ColourToGreyUsesRec709Luma) {
  // Pure red, green, blue, white and an odd mix, in 8 bits.
  const Image rgb =
      make(5, 1, PixelLayout::Rgb8, std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 10, 200, 30});
  // 0.2126 * 255 = 54.2; 0.7152 * 255 = 182.4; 0.0722 * 255 = 18.4; 2.126 + 143.04 + 2.166 = 147.3
  EXPECT_EQ(v8(convert(rgb, PixelLayout::L8)), (std::vector<std::uint8_t>{54, 182, 18, 255, 147}));
  // 0.2126 * 65535 = 13932.7 (one rounding, not 54 * 257 = 13878)
  EXPECT_EQ(convert(rgb, PixelLayout::L16).u16()[0], 13933);
  const Image rgb16 = make(1, 1, PixelLayout::Rgba16, std::vector<std::uint16_t>{65535, 0, 0, 1000});
  // Full red gives 13932.7 at 16 bits, which narrows to 54 (13932.7 / 257 = 54.2), and alpha 1000
  // / 257 = 3.9 rounds to 4.
  EXPECT_EQ(v8(convert(rgb16, PixelLayout::La8)), (std::vector<std::uint8_t>{54, 4}));
  const Image rgbf = make(1, 1, PixelLayout::Rgb32F, std::vector<float>{1.0f, 0.0f, 3.0f});
  // Channels are clamped before the luma is taken: (0.2126 + 0.0722) * 65535 = 18664.4
  EXPECT_EQ(convert(rgbf, PixelLayout::L16).u16()[0], 18664);
}

TEST(Convert, GreyToColourAndAlpha) {
  const Image la = make(1, 1, PixelLayout::La8, std::vector<std::uint8_t>{10, 20});
  EXPECT_EQ(v8(convert(la, PixelLayout::Rgba8)), (std::vector<std::uint8_t>{10, 10, 10, 20}));
  EXPECT_EQ(v8(convert(la, PixelLayout::Rgb8)), (std::vector<std::uint8_t>{10, 10, 10}));
  const Image l = make(1, 1, PixelLayout::L8, std::vector<std::uint8_t>{7});
  // Grey 7 widens to 7 * 257 = 1799 in each colour channel, and the missing alpha becomes 65535.
  EXPECT_EQ(v16(convert(l, PixelLayout::Rgba16)), (std::vector<std::uint16_t>{1799, 1799, 1799, 65535}));
  const Image rgba = make(2, 1, PixelLayout::Rgba8, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(v8(to_rgb8(rgba)), (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7}));
  const Image rgb = make(2, 1, PixelLayout::Rgb8, std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7});
  EXPECT_EQ(v8(to_rgba8(rgb)), (std::vector<std::uint8_t>{1, 2, 3, 255, 5, 6, 7, 255}));
  EXPECT_EQ(to_rgba8(rgba), rgba);
}

TEST(Convert, EmptyImage) {
  // With zero width and height 5, the layout still changes and the height is kept, though there
  // are no samples.
  const Image empty = convert(make(0, 5, PixelLayout::Rgb16, std::vector<std::uint16_t>{}), PixelLayout::La8);
  EXPECT_EQ(empty.layout(), PixelLayout::La8);
  EXPECT_EQ(empty.height(), 5u);
  EXPECT_TRUE(empty.u8().empty());
}

}  // namespace
}  // namespace raster
