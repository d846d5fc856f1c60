#include "raster/codecs/webp.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace raster {
namespace {

Image visible_pattern(PixelLayout layout) {
  Image image = test::pattern(layout, 17, 11);
  // The simple lossless encoder may change the colour of fully transparent pixels; keep every pixel visible.
  if (layout == PixelLayout::Rgba8) {
    auto s = image.u8();
    for (std::size_t i = 3; i < s.size(); i += 4) s[i] = static_cast<std::uint8_t>(std::max<int>(s[i], 1));
  }
  return image;
}

TEST(WebP, LosslessRoundTripIsExactAndOthersCanReadIt) {
  for (const PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    SCOPED_TRACE(layout_name(layout));
    const Image original = visible_pattern(layout);
    auto bytes = webp::write(original);
    ASSERT_TRUE(bytes.ok()) << bytes.error().full_text();
    auto back = webp::read(*bytes, Limits{});
    ASSERT_TRUE(back.ok()) << back.error().full_text();
    EXPECT_TRUE(*back == original);
    const auto features = webp::read_features(*bytes);
    ASSERT_TRUE(features.ok());
    EXPECT_EQ(features->has_alpha, layout == PixelLayout::Rgba8);
    EXPECT_FALSE(features->animated);

    const test::TempFile file("out.webp", *bytes);
    EXPECT_EQ(test::max_difference_to_magick(original, file.path()), 0);
  }
}

// anim.webp: three 8x6 PNGs from `convert -size 8x6 xc:red` (then xc:'rgba(0,255,0,0.5)', xc:blue), joined by
// `img2webp -loop 3 -lossless -d 100 r.png -d 200 g.png -d 300 b.png` (Debian package webp).
TEST(WebP, AnimationFramesAreComposedWithTheirDurations) {
  const auto bytes = test::fixture("anim.webp");
  auto reader = webp::AnimationReader::open(bytes);
  ASSERT_TRUE(reader.ok()) << reader.error().full_text();
  auto& frames = **reader;
  EXPECT_EQ(frames.width(), 8u);
  EXPECT_EQ(frames.height(), 6u);
  EXPECT_EQ(frames.loop_count(), 3u);
  EXPECT_EQ(frames.frame_count(), 3u);

  const std::uint8_t expected[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 255}};
  const std::uint32_t delays[3] = {100, 200, 300};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto frame = frames.next();
    ASSERT_TRUE(frame.has_value());
    ASSERT_TRUE(frame->ok()) << frame->error().full_text();
    const AnimationFrame& f = frame->value();
    ASSERT_EQ(f.image.layout(), PixelLayout::Rgba8);
    EXPECT_EQ(f.image.width(), 8u);
    EXPECT_EQ(f.image.height(), 6u);
    EXPECT_EQ(f.delay, (Delay{delays[i], 1}));
    for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(f.image.u8()[c], expected[i][c], 1) << c;
  }
  EXPECT_FALSE(frames.next().has_value());

  // The still reader gives the first composed frame of an animation.
  auto first = webp::read(bytes, Limits{});
  ASSERT_TRUE(first.ok()) << first.error().full_text();
  EXPECT_EQ(first->u8()[0], 255);
}

TEST(WebP, BadInputGivesErrors) {
  const auto still = webp::write(visible_pattern(PixelLayout::Rgba8)).value();
  const auto anim = test::fixture("anim.webp");
  for (const auto* bytes : {&still, &anim}) {
    for (const std::size_t keep : {std::size_t{0}, std::size_t{11}, std::size_t{30}, bytes->size() / 2, bytes->size() - 1}) {
      const tavu_shared::ByteView cut(bytes->data(), keep);
      EXPECT_FALSE(webp::read(cut, Limits{}).ok()) << keep;
      auto reader = webp::AnimationReader::open(cut);
      if (reader.ok()) {
        // The demuxer may accept a partial file; the frames then fail or end, never crash.
        while (auto frame = (*reader)->next()) {
          if (!frame->ok()) break;
        }
      }
    }
  }
  EXPECT_FALSE(webp::read(tavu_shared::Bytes(64, 0x42), Limits{}).ok());
}

TEST(WebP, HugeHeaderFailsWithTheLimitError) {
  auto bytes = webp::write(visible_pattern(PixelLayout::Rgba8)).value();
  // Simple lossless file: "RIFF" size "WEBP" "VP8L" size, then 0x2F and 14 bits width-1, 14 bits height-1.
  ASSERT_EQ(bytes[20], 0x2F);
  const std::uint32_t bits = 16382u | (16382u << 14) | (1u << 28);
  for (int i = 0; i < 4; ++i) bytes[21 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  auto image = webp::read(bytes, Limits{});
  ASSERT_FALSE(image.ok());
  EXPECT_TRUE(test::is_limit_error(image.error())) << image.error().full_text();
  auto reader = webp::AnimationReader::open(bytes);
  ASSERT_FALSE(reader.ok());
  EXPECT_TRUE(test::is_limit_error(reader.error()));
}

}  // namespace
}  // namespace raster
