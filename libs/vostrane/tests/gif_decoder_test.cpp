// The GIF reader's composition is checked against ImageMagick's -coalesce on small animations.
//
// Fixtures in data/gif/ (ImageMagick 6.9):
//   background.gif  convert -dispose None -delay 10 -page 8x6+0+0 -size 8x6 xc:red -dispose Background -delay 50
//                   -page +2+1 -size 4x3 xc:blue -delay 20 -page +5+3 \( -size 4x4 xc:lime -alpha set -channel A
//                   -fx '(i==1&&j==1)?0:1' +channel \) -loop 0 background.gif
//                   (the last frame hangs over the screen's right and bottom edges and has a transparent pixel)
//   previous.gif    convert -dispose None -delay 10 -page 8x6+0+0 -size 8x6 xc:red -dispose Previous -page +2+1
//                   \( -size 4x3 xc:blue -alpha set -channel A -fx 'i==0?0:1' +channel \) -page +1+2 -size 3x3
//                   xc:yellow -page +4+0 -size 2x2 xc:white -loop 0 previous.gif
//   interlaced.gif  convert -delay 7 -page 8x11+0+0 -size 8x11 gradient:red-blue -page +1+0 -size 3x11
//                   gradient:white-black -interlace GIF -loop 0 interlaced.gif   (16-colour local map on frame 2)
//   loop3.gif       convert -dispose None -delay 5 -size 6x4 xc:red -fill blue -draw 'point 1,1' -size 6x4 xc:lime
//                   -fill yellow -draw 'point 2,2' -loop 3 loop3.gif   (ImageMagick stores repeat count 2)
//   still.gif       convert -size 3x2 xc:orange still.gif   (no NETSCAPE2.0 extension)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_files.hpp"
#include "raster/codecs/gif.hpp"
#include "vostrane/gif/decoder.hpp"

namespace {

using vostrane::test::data_path;
using vostrane::test::read_file;
using vostrane::gif::GifDecoder;

struct Animation {
  const char* file;
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint32_t> delays_ms;
};

void PrintTo(const Animation& animation, std::ostream* out) { *out << animation.file; }

class ComposedFrames : public ::testing::TestWithParam<Animation> {};

TEST_P(ComposedFrames, MatchImageMagickCoalesce) {
  const Animation& a = GetParam();
  const auto bytes = read_file(data_path("gif") / a.file);
  const std::string reference = vostrane::test::magick_coalesced_rgba(data_path("gif") / a.file);
  const std::size_t frame_bytes = std::size_t{a.width} * a.height * 4;
  ASSERT_EQ(reference.size(), frame_bytes * a.delays_ms.size());

  auto decoded = GifDecoder{}.decode(bytes, raster::Limits{});
  ASSERT_TRUE(decoded.ok()) << decoded.error().full_text();
  EXPECT_EQ(decoded->width, a.width);
  EXPECT_EQ(decoded->height, a.height);
  EXPECT_TRUE(decoded->animated);
  EXPECT_EQ(decoded->loop_count, 0u);
  EXPECT_FALSE(decoded->exif.has_value());

  for (std::size_t i = 0; i < a.delays_ms.size(); ++i) {
    auto item = decoded->frames->next();
    ASSERT_TRUE(item.has_value()) << "frame " << i;
    ASSERT_TRUE(item->ok()) << item->error().full_text();
    const vostrane::ImageFrame& frame = item->value();
    EXPECT_EQ(frame.delay_numerator, a.delays_ms[i]) << "frame " << i;
    EXPECT_EQ(frame.delay_denominator, 1u);
    ASSERT_EQ(frame.image.layout(), raster::PixelLayout::Rgba8);
    ASSERT_EQ(frame.image.width(), a.width);
    ASSERT_EQ(frame.image.height(), a.height);
    const auto pixels = frame.image.u8();
    const auto* expected = reinterpret_cast<const std::uint8_t*>(reference.data()) + i * frame_bytes;
    for (std::size_t p = 0; p < frame_bytes; p += 4) {
      // A transparent pixel's colour is not part of the picture.
      ASSERT_EQ(pixels[p + 3], expected[p + 3]) << "frame " << i << " pixel " << p / 4;
      if (expected[p + 3] != 0) {
        ASSERT_EQ(std::memcmp(&pixels[p], expected + p, 3), 0) << "frame " << i << " pixel " << p / 4;
      }
    }
  }
  EXPECT_FALSE(decoded->frames->next().has_value());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ComposedFrames,
                         ::testing::Values(Animation{"background.gif", 8, 6, {100, 500, 200}},
                                           Animation{"previous.gif", 8, 6, {100, 100, 100, 100}},
                                           Animation{"interlaced.gif", 8, 11, {70, 70}},
                                           Animation{"loop3.gif", 6, 4, {50, 50}},
                                           Animation{"still.gif", 3, 2, {0}}),
                         [](const auto& param_info) {
                           std::string name = param_info.param.file;
                           return name.substr(0, name.find('.'));
                         });

TEST(GifReader, ExposesTheNetscapeRepeatCount) {
  const struct {
    const char* file;
    std::optional<std::uint16_t> loop_count;
  } cases[] = {{"loop3.gif", 2}, {"background.gif", 0}, {"still.gif", std::nullopt}};
  for (const auto& c : cases) {
    const auto bytes = read_file(data_path("gif") / c.file);
    auto reader = raster::gif::AnimationReader::open(bytes);
    ASSERT_TRUE(reader.ok()) << reader.error().full_text();
    EXPECT_EQ((*reader)->loop_count(), c.loop_count) << c.file;
  }
}

TEST(GifReader, StillReadGivesTheFirstComposedFrameAndInfoTheScreen) {
  const auto bytes = read_file(data_path("gif") / "background.gif");
  auto image = raster::gif::read(bytes);
  ASSERT_TRUE(image.ok()) << image.error().full_text();
  EXPECT_EQ(image->layout(), raster::PixelLayout::Rgba8);
  EXPECT_EQ(image->width(), 8u);
  EXPECT_EQ(image->height(), 6u);
  const std::vector<std::uint8_t> red{0xff, 0, 0, 0xff};
  EXPECT_TRUE(std::equal(red.begin(), red.end(), image->u8().begin()));

  auto info = raster::gif::read_info(bytes);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->width, 8u);
  EXPECT_EQ(info->height, 6u);
}

TEST(GifReader, RefusesWhatTheLimitsForbid) {
  const auto bytes = read_file(data_path("gif") / "background.gif");
  raster::Limits small_memory;
  small_memory.max_alloc = 300;  // two 8x6 RGBA canvases are 384 bytes
  raster::Limits narrow;
  narrow.max_width = 7;
  for (const auto& limits : {small_memory, narrow}) {
    auto reader = raster::gif::AnimationReader::open(bytes, limits);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().message().rfind("Limit error", 0), 0u) << reader.error().message();
  }
}

TEST(GifDecoderErrors, NotAGifIsRefused) {
  const std::string texts[] = {"", "GIF", "PNG89a\x08\x00\x06\x00\x00\x00\x00", "hello, world"};
  for (const auto& text : texts) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto decoded = GifDecoder{}.decode(bytes, raster::Limits{});
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error().message().rfind("GIF decoding failed", 0), 0u) << decoded.error().message();
  }
}

// Pulls every frame; returns the number of good frames and whether the sequence ended in an error.
std::pair<std::size_t, bool> drain(vostrane::DecodedImage& decoded) {
  std::size_t frames = 0;
  while (auto item = decoded.frames->next()) {
    if (!item->ok()) return {frames, true};
    ++frames;
  }
  return {frames, false};
}

TEST(GifDecoderErrors, EveryTruncationFailsOrLosesFramesButNeverCrashes) {
  for (const char* file : {"background.gif", "previous.gif", "interlaced.gif"}) {
    const auto bytes = read_file(data_path("gif") / file);
    auto whole = GifDecoder{}.decode(bytes, raster::Limits{});
    ASSERT_TRUE(whole.ok());
    const auto [frame_count, whole_failed] = drain(*whole);
    ASSERT_FALSE(whole_failed);
    // Only the trailer may go missing without a trace.
    for (std::size_t length = 0; length + 1 < bytes.size(); ++length) {
      const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
      auto decoded = GifDecoder{}.decode(cut, raster::Limits{});
      if (!decoded.ok()) continue;
      const auto [frames, failed] = drain(*decoded);
      EXPECT_TRUE(failed || frames < frame_count) << file << " cut at " << length;
    }
  }
}

TEST(GifDecoderErrors, DamagedImageDataEndsTheSequenceWithAnError) {
  auto bytes = read_file(data_path("gif") / "interlaced.gif");
  // Clear the sub-block lengths of the last frame's image data, so its rows never arrive.
  const std::size_t data_end = bytes.size() - 2;  // the image data's terminator, before the trailer
  bytes.resize(data_end - 8);
  bytes.push_back(0);
  bytes.push_back(0x3b);
  auto decoded = GifDecoder{}.decode(bytes, raster::Limits{});
  ASSERT_TRUE(decoded.ok()) << decoded.error().full_text();
  auto first = decoded->frames->next();
  ASSERT_TRUE(first && first->ok());
  auto second = decoded->frames->next();
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(second->ok());
  EXPECT_EQ(second->error().message().rfind("GIF decoding failed", 0), 0u) << second->error().message();
  EXPECT_FALSE(decoded->frames->next().has_value());
}

}  // namespace
