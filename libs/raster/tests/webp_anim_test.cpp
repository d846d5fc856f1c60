/*
 * Tests the animated WebP reader on a two-frame fixture. open reports the canvas size, frame count
 * and loop count, and each call to next then yields one frame already composed onto the full
 * canvas, with its delay; once the frames run out, next returns nothing, and it keeps doing so. A
 * canvas wider than Limits allows fails at open, and truncated input fails either at open or in at
 * least one item that next yields.
 */
#include "raster/codecs/webp.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace raster::webp {
namespace {

// data/webp/subframe.webp: 16x12, a red frame of 70 ms, then a 30 ms frame that paints a 4x4 blue square at
// (8, 6) over it as a sub-rectangle; loop count 3 (see data/webp/README).
tavu_shared::Bytes subframe_fixture() { return test::fixture("webp/subframe.webp"); }

// Reads the four bytes at (y * width + x) * 4, so the image must be Rgba8, which the test asserts
// before each call.
std::array<std::uint8_t, 4> pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
  const auto at = (std::size_t{y} * image.width() + x) * 4;
  return {image.u8()[at], image.u8()[at + 1], image.u8()[at + 2], image.u8()[at + 3]};
}

TEST(WebpAnimationReader, ComposesSubRectanglesOntoTheCanvas) {
  const auto bytes = subframe_fixture();
  auto reader = AnimationReader::open(bytes);
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  auto& frames = **reader;
  EXPECT_EQ(frames.width(), 16u);
  EXPECT_EQ(frames.height(), 12u);
  EXPECT_EQ(frames.frame_count(), 2u);
  EXPECT_EQ(frames.loop_count(), 3u);

  constexpr std::array<std::uint8_t, 4> kRed{255, 0, 0, 255};
  constexpr std::array<std::uint8_t, 4> kBlue{0, 0, 255, 255};
  auto first = frames.next();
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ((*first)->delay, (Delay{70, 1}));
  auto second = frames.next();
  ASSERT_TRUE(second && second->ok());
  EXPECT_EQ((*second)->delay, (Delay{30, 1}));
  for (const auto* frame : {&first->value(), &second->value()}) {
    EXPECT_EQ(frame->left, 0u);
    EXPECT_EQ(frame->top, 0u);
    ASSERT_EQ(frame->image.layout(), PixelLayout::Rgba8);
    ASSERT_EQ(frame->image.width(), 16u);
    ASSERT_EQ(frame->image.height(), 12u);
    EXPECT_EQ(pixel(frame->image, 0, 0), kRed);
  }
  // The square spans x 8 to 11 and y 6 to 9: (9, 7) lies inside it and turns blue only in the
  // second frame, while (12, 10) lies just outside and stays red.
  EXPECT_EQ(pixel(first->value().image, 9, 7), kRed);
  EXPECT_EQ(pixel(second->value().image, 9, 7), kBlue);
  EXPECT_EQ(pixel(second->value().image, 12, 10), kRed);

  EXPECT_FALSE(frames.next().has_value());
  EXPECT_FALSE(frames.next().has_value());
}

TEST(WebpAnimationReader, RefusesBadInputAndCanvasesOverTheLimits) {
  const auto bytes = subframe_fixture();
  Limits narrow;
  // The fixture's canvas is 16 pixels wide, one more than this limit allows.
  narrow.max_width = 15;
  auto limited = AnimationReader::open(bytes, narrow);
  ASSERT_FALSE(limited.ok());
  EXPECT_NE(limited.error().message().find("Limit error"), std::string::npos);

  // Keeps 0 bytes, 30 bytes and all but the last 10; an open that already fails ends the case,
  // otherwise the frames must yield an error.
  for (const std::size_t keep : {std::size_t{0}, std::size_t{30}, bytes.size() - 10}) {
    SCOPED_TRACE(keep);
    auto reader = AnimationReader::open(tavu_shared::ByteView(bytes).first(keep));
    if (!reader.ok()) continue;
    bool failed = false;
    while (auto item = (*reader)->next()) failed = failed || !item->ok();
    EXPECT_TRUE(failed);
  }
}

}  // namespace
}  // namespace raster::webp
