#include "raster/codecs/exr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "test_support.hpp"

namespace raster {
namespace {

Image hdr_pattern(PixelLayout layout) {
  Image image = test::pattern(layout);
  auto samples = image.f32();
  // Values a display never sees must survive: above 1, negative, tiny.
  samples[0] = 37.5f;
  samples[1] = -0.25f;
  samples[2] = 1e-6f;
  return image;
}

TEST(Exr, FloatLayoutsRoundTripExactly) {
  for (const PixelLayout layout : {PixelLayout::Rgb32F, PixelLayout::Rgba32F}) {
    SCOPED_TRACE(layout_name(layout));
    const Image original = hdr_pattern(layout);
    auto bytes = exr::write(original);
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    ASSERT_GE(bytes->size(), 4u);
    EXPECT_EQ(bytes->at(0), 0x76);  // OpenEXR magic 76 2F 31 01
    auto back = exr::read(*bytes, Limits{});
    ASSERT_TRUE(back.ok()) << back.error().full_text();
    EXPECT_TRUE(*back == original);
    auto info = exr::read_info(*bytes);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->width, original.width());
    EXPECT_EQ(info->height, original.height());
  }
}

TEST(Exr, OtherLayoutsAreWrittenAsFloat) {
  if (!test::conversions_available()) GTEST_SKIP() << "layout conversions not built yet";
  for (const PixelLayout layout : test::kAllLayouts) {
    SCOPED_TRACE(layout_name(layout));
    const Image original = test::pattern(layout);
    auto bytes = exr::write(original);
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    auto back = exr::read(*bytes, Limits{});
    ASSERT_TRUE(back.ok()) << back.error().full_text();
    const PixelLayout expected = has_alpha(layout) ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
    EXPECT_TRUE(*back == convert(original, expected));
  }
}

TEST(Exr, BadInputGivesErrors) {
  const auto good = exr::write(hdr_pattern(PixelLayout::Rgba32F)).value();
  for (const std::size_t keep : {std::size_t{0}, std::size_t{3}, std::size_t{40}, good.size() / 2, good.size() - 1}) {
    EXPECT_FALSE(exr::read(tavu_shared::ByteView(good.data(), keep), Limits{}).ok()) << keep;
  }
  tavu_shared::Bytes garbage = good;
  std::fill(garbage.begin() + 4, garbage.end(), 0xEE);
  EXPECT_FALSE(exr::read(garbage, Limits{}).ok());
  EXPECT_FALSE(exr::read_info(garbage).ok());
  // The library's text without the name of our in-memory stream, which it would quote as a file name.
  const auto empty = exr::read(tavu_shared::ByteView(good.data(), 3), Limits{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "OpenEXR error: Cannot read image file. Unexpected end of file.");
}

TEST(Exr, HugeDataWindowFailsWithTheLimitError) {
  auto bytes = exr::write(hdr_pattern(PixelLayout::Rgb32F)).value();
  // The header attribute "dataWindow" of type "box2i" holds min x, min y, max x, max y as int32.
  const std::string key("dataWindow\0box2i\0", 17);
  const auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
  ASSERT_NE(at, bytes.end());
  const auto values = static_cast<std::size_t>(at - bytes.begin()) + key.size() + 4;
  const std::int32_t max = 99999;
  std::memcpy(bytes.data() + values + 8, &max, 4);
  std::memcpy(bytes.data() + values + 12, &max, 4);
  auto image = exr::read(bytes, Limits{});
  ASSERT_FALSE(image.ok());
  EXPECT_TRUE(test::is_limit_error(image.error())) << image.error().full_text();
}

}  // namespace
}  // namespace raster
