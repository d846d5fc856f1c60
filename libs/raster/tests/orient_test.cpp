#include "raster/orient.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "test_support.hpp"

namespace raster {
namespace {

using test::kAllLayouts;
using test::make;
using test::pattern;
using test::v8;

TEST(Orient, EachOrientationShowsTheStoredPictureAsEXIFDescribesIt) {
  // Stored:  1 2 3
  //          4 5 6
  struct Case {
    unsigned number;
    std::uint32_t width;
    std::vector<std::uint8_t> shown;
  };
  const std::vector<Case> cases{
      {1, 3, {1, 2, 3, 4, 5, 6}}, {2, 3, {3, 2, 1, 6, 5, 4}}, {3, 3, {6, 5, 4, 3, 2, 1}},
      {4, 3, {4, 5, 6, 1, 2, 3}}, {5, 2, {1, 4, 2, 5, 3, 6}}, {6, 2, {4, 1, 5, 2, 6, 3}},
      {7, 2, {6, 3, 5, 2, 4, 1}}, {8, 2, {3, 6, 2, 5, 1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const auto orientation = orientation_from_number(c.number);
    ASSERT_TRUE(orientation.has_value());
    auto shown = orient(make(3, 2, PixelLayout::L8, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}), *orientation,
                        Limits{});
    ASSERT_TRUE(shown.ok()) << shown.error().full_text();
    EXPECT_EQ(shown->width(), c.width);
    EXPECT_EQ(shown->height(), 6 / c.width);
    EXPECT_EQ(v8(*shown), c.shown);
  }
  EXPECT_FALSE(orientation_from_number(0).has_value());
  EXPECT_FALSE(orientation_from_number(9).has_value());
}

// Whole pixels move in every layout: each orientation followed by its inverse gives the picture back.
TEST(Orient, EveryLayoutMovesWholePixels) {
  constexpr unsigned kInverse[9] = {0, 1, 2, 3, 4, 5, 8, 7, 6};
  // The larger size crosses the quarter turn's 64-pixel copy tiles, with partial tiles on both edges.
  for (const auto& [width, height] : {std::pair{5u, 3u}, std::pair{131u, 70u}}) {
    for (const PixelLayout layout : kAllLayouts) {
      for (unsigned number = 1; number <= 8; ++number) {
        SCOPED_TRACE(std::string(layout_name(layout)) + " " + std::to_string(number) + " " + std::to_string(width));
        auto there = orient(pattern(layout, width, height), *orientation_from_number(number), Limits{});
        ASSERT_TRUE(there.ok());
        EXPECT_EQ(there->layout(), layout);
        auto back = orient(std::move(there).value(), *orientation_from_number(kInverse[number]), Limits{});
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, pattern(layout, width, height));
      }
    }
  }
}

// Only a quarter turn allocates: it is refused beyond the memory limit, while mirrors work in place.
TEST(Orient, AQuarterTurnsCopyKeepsToTheLimit) {
  const Limits tight{std::nullopt, std::nullopt, 64};
  auto mirrored = orient(pattern(PixelLayout::Rgba8, 5, 4), Orientation::MirrorVertical, tight);
  EXPECT_TRUE(mirrored.ok());
  auto turned = orient(pattern(PixelLayout::Rgba8, 5, 4), Orientation::Rotate90Clockwise, tight);
  ASSERT_FALSE(turned.ok());
  EXPECT_EQ(turned.error().message(), check_limits(tight, 4, 5, PixelLayout::Rgba8).error().message());
}

}  // namespace
}  // namespace raster
