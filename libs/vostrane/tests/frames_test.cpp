/*
 * Exercises the frame-sequence adapters: ResizeFrames wrapping a FrameSequence, first_frame and
 * first_frame_with_exif taking one item from a DecodedImage, single_frame_image building a
 * one-frame DecodedImage, and OffsetCheckFrames turning raster::AnimationFrames into ImageFrames.
 * Sources are VectorFrames over prepared Result items, or ListedAnimation for the raster side.
 * CountingFrames sits between an adapter and its source to count pulls, which shows how far each
 * adapter reads. An error is itself an item of a sequence; the tests expect it to be passed on
 * unchanged, after which next returns nullopt for good.
 */
#include "vostrane/frames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vostrane {
namespace {

using raster::PixelLayout;

// value() presumes create succeeds for these small sizes. Every sample is set to fill, so two
// images made here compare equal exactly when size, layout and fill agree.
raster::Image make_image(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::uint8_t fill = 0) {
  auto image = raster::Image::create(width, height, layout).value();
  for (auto& sample : image.u8()) sample = fill;
  return image;
}

// Four items: three good 2x2 Rgb16 frames with delays 10/1, 20/3 and 0/1, then an error carrying
// the given message. The size-hint checks below expect exactly this count.
std::vector<Result<ImageFrame>> three_frames_then(std::string error) {
  std::vector<Result<ImageFrame>> items;
  items.emplace_back(ImageFrame{make_image(2, 2, PixelLayout::Rgb16), 10, 1});
  items.emplace_back(ImageFrame{make_image(2, 2, PixelLayout::Rgb16), 20, 3});
  items.emplace_back(ImageFrame{make_image(2, 2, PixelLayout::Rgb16), 0, 1});
  items.emplace_back(Error(std::move(error)));
  return items;
}

// Counts the items pulled from the sequence it wraps; the count outlives the sequence.
class CountingFrames final : public FrameSequence {
 public:
  // The counter is held by reference, so the caller's int must stay alive for as long as this
  // object is used.
  CountingFrames(std::unique_ptr<FrameSequence> inner, int& pulls) : inner_(std::move(inner)), pulls_(pulls) {}
  // Every call counts, including one that returns nullopt at the end.
  std::optional<Result<ImageFrame>> next() override {
    ++pulls_;
    return inner_->next();
  }
  // Forwarding the hint keeps the wrapper invisible to an adapter that reports its source's hint.
  [[nodiscard]] SizeHint size_hint() const override { return inner_->size_hint(); }

 private:
  std::unique_ptr<FrameSequence> inner_;
  int& pulls_;
};

// Only frames is set; exif, size, loop count and animated keep their defaults.
DecodedImage decoded(std::unique_ptr<FrameSequence> frames) {
  DecodedImage image;
  image.frames = std::move(frames);
  return image;
}

TEST(ResizeFrames, PassesFramesDelaysErrorsAndTheEndThrough) {
  ResizeFrames frames(std::make_unique<VectorFrames>(three_frames_then("corrupt frame 4")), 2, 2, false,
                      raster::Limits{});
  // The hint passes through from VectorFrames, whose four items include the error.
  EXPECT_EQ(frames.size_hint().lower, 4u);
  EXPECT_EQ(frames.size_hint().upper, 4u);

  const std::pair<std::uint32_t, std::uint32_t> delays[] = {{10, 1}, {20, 3}, {0, 1}};
  for (const auto& [numerator, denominator] : delays) {
    auto item = frames.next();
    ASSERT_TRUE(item && item->ok());
    EXPECT_EQ((*item)->delay_numerator, numerator);
    EXPECT_EQ((*item)->delay_denominator, denominator);
    EXPECT_EQ((*item)->image.layout(), PixelLayout::Rgb16);
  }
  // The error comes out as the fourth item, in source order, after the three frames.
  auto error = frames.next();
  ASSERT_TRUE(error && !error->ok());
  EXPECT_EQ(error->error().message(), "corrupt frame 4");
  // Two calls show the sequence stays ended after the error instead of restarting or failing
  // again.
  EXPECT_FALSE(frames.next().has_value());
  EXPECT_FALSE(frames.next().has_value());
}

TEST(ResizeFrames, SkipPullsEachSkippedFrame) {
  int pulls = 0;
  ResizeFrames frames(std::make_unique<CountingFrames>(std::make_unique<VectorFrames>(three_frames_then("x")), pulls),
                      2, 2, true, raster::Limits{});
  // skip(2) pulls exactly the two skipped items from the source, so pulls becomes 2. The next item
  // is then the third frame, whose delay numerator is 0.
  frames.skip(2);
  EXPECT_EQ(pulls, 2);
  auto item = frames.next();
  ASSERT_TRUE(item && item->ok());
  EXPECT_EQ((*item)->delay_numerator, 0u);
}

TEST(FirstFrame, TakesOnlyTheFirstItem) {
  int pulls = 0;
  auto counted = std::make_unique<CountingFrames>(std::make_unique<VectorFrames>(three_frames_then("x")), pulls);
  // As the pipeline wraps an animation that goes to a still target.
  auto image = first_frame(decoded(std::make_unique<ResizeFrames>(std::move(counted), 2, 2, false, raster::Limits{})));
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->layout(), PixelLayout::Rgb16);
  // One pull only: first_frame stops after the first item and never reaches the later frames or
  // the trailing error.
  EXPECT_EQ(pulls, 1);
}

TEST(FirstFrame, EmptyOrFailingSequences) {
  // An empty sequence is an error, not an empty image.
  auto empty = first_frame(decoded(std::make_unique<VectorFrames>(std::vector<Result<ImageFrame>>{})));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "no image frame decoded");

  // A failing first item passes its own message through instead of the generic one.
  std::vector<Result<ImageFrame>> failing;
  failing.emplace_back(Error("truncated file"));
  auto error = first_frame(decoded(std::make_unique<VectorFrames>(std::move(failing))));
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().message(), "truncated file");

  // A DecodedImage with no frames object at all gives the same error as an empty sequence.
  auto missing = first_frame(DecodedImage{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no image frame decoded");
}

TEST(FirstFrameWithExif, KeepsExifAndCanvasSize) {
  // single_frame_image takes its 3x2 size from the frame. Changing width and height to 30x20 shows
  // that first_frame_with_exif copies the canvas size from the DecodedImage, not from the frame's
  // image.
  auto image = single_frame_image(make_image(3, 2, PixelLayout::La8, 7));
  image.exif = Bytes{'M', 'M', 0, 42};
  image.width = 30;
  image.height = 20;
  auto result = first_frame_with_exif(std::move(image));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->image, make_image(3, 2, PixelLayout::La8, 7));
  EXPECT_EQ(result->exif, (Bytes{'M', 'M', 0, 42}));
  EXPECT_EQ(result->width, 30u);
  EXPECT_EQ(result->height, 20u);

  // Exif is present but no frame is, so the result is still the error; exif alone does not make a
  // result.
  auto empty = decoded(std::make_unique<VectorFrames>(std::vector<Result<ImageFrame>>{}));
  empty.exif = Bytes{1};
  auto failed = first_frame_with_exif(std::move(empty));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "no image frame decoded");
}

TEST(SingleFrameImage, OneStillFrame) {
  auto image = single_frame_image(make_image(5, 3, PixelLayout::Rgba8, 9));
  EXPECT_FALSE(image.exif.has_value());
  EXPECT_EQ(image.width, 5u);
  EXPECT_EQ(image.height, 3u);
  EXPECT_EQ(image.loop_count, 0u);
  EXPECT_FALSE(image.animated);
  // The hint is exact: one frame, then the end.
  EXPECT_EQ(image.frames->size_hint().lower, 1u);
  EXPECT_EQ(image.frames->size_hint().upper, 1u);

  auto frame = image.frames->next();
  ASSERT_TRUE(frame && frame->ok());
  EXPECT_EQ((*frame)->image, make_image(5, 3, PixelLayout::Rgba8, 9));
  EXPECT_EQ((*frame)->delay_numerator, 0u);
  EXPECT_EQ((*frame)->delay_denominator, 1u);
  EXPECT_FALSE(image.frames->next().has_value());
}

// Stands in for a raster animation reader: no animation decoder to produce offset frames exists at this level.
class ListedAnimation final : public raster::AnimationFrames {
 public:
  // Canvas fixed at 4x3 to match the size handed to OffsetCheckFrames below; loop_count is left
  // unknown.
  explicit ListedAnimation(std::vector<Result<raster::AnimationFrame>> items) : items_(std::move(items)) {}
  [[nodiscard]] std::uint32_t width() const override { return 4; }
  [[nodiscard]] std::uint32_t height() const override { return 3; }
  [[nodiscard]] std::optional<std::uint32_t> loop_count() const override { return std::nullopt; }
  std::optional<Result<raster::AnimationFrame>> next() override {
    // Each item is moved out once; past the last one, next keeps returning nullopt.
    if (position_ >= items_.size()) return std::nullopt;
    return std::move(items_[position_++]);
  }

 private:
  std::vector<Result<raster::AnimationFrame>> items_;
  std::size_t position_ = 0;
};

raster::AnimationFrame animation_frame(std::uint32_t width, std::uint32_t height, std::uint32_t left,
                                       std::uint32_t top, std::uint8_t fill = 0) {
  // The delay 70/3 is arbitrary, chosen so the test can see it copied into delay_numerator and
  // delay_denominator.
  return raster::AnimationFrame{make_image(width, height, PixelLayout::Rgba8, fill), left, top, {70, 3}};
}

TEST(OffsetCheckFrames, AdmitsOnlyWholeCanvasFrames) {
  const struct {
    const char* name;
    raster::AnimationFrame frame;
  } rejected[] = {
      {"left offset", animation_frame(4, 3, 1, 0)},
      {"top offset", animation_frame(4, 3, 0, 1)},
      {"narrower", animation_frame(3, 3, 0, 0)},
      {"shorter", animation_frame(4, 2, 0, 0)},
      {"larger", animation_frame(5, 3, 0, 0)},
  };
  // An offset on either axis and a size differing from the 4x3 canvas in either direction all give
  // the same message.
  for (const auto& c : rejected) {
    std::vector<Result<raster::AnimationFrame>> items;
    items.emplace_back(c.frame);
    OffsetCheckFrames frames(std::make_unique<ListedAnimation>(std::move(items)), 4, 3);
    auto item = frames.next();
    ASSERT_TRUE(item && !item->ok()) << c.name;
    EXPECT_EQ(item->error().message(), "WebP frame with non-zero offset is not supported") << c.name;
  }

  std::vector<Result<raster::AnimationFrame>> items;
  items.emplace_back(animation_frame(4, 3, 0, 0, 1));
  items.emplace_back(animation_frame(4, 3, 2, 0, 2));
  items.emplace_back(animation_frame(4, 3, 0, 0, 3));
  items.emplace_back(Error("LZW code out of range"));
  OffsetCheckFrames frames(std::make_unique<ListedAnimation>(std::move(items)), 4, 3);
  // Lower 0 and no upper bound: this source gives no frame count, unlike VectorFrames.
  EXPECT_EQ(frames.size_hint().lower, 0u);
  EXPECT_FALSE(frames.size_hint().upper.has_value());

  auto first = frames.next();
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ((*first)->image, make_image(4, 3, PixelLayout::Rgba8, 1));
  EXPECT_EQ((*first)->delay_numerator, 70u);
  EXPECT_EQ((*first)->delay_denominator, 3u);

  // Skipping returns no item, so the offset frame's rejection never surfaces and the next call
  // reaches the third frame.
  frames.skip(1);  // the offset frame: checked and discarded
  auto third = frames.next();
  ASSERT_TRUE(third && third->ok());
  EXPECT_EQ((*third)->image, make_image(4, 3, PixelLayout::Rgba8, 3));

  // An error from the source is passed through as it is.
  auto error = frames.next();
  ASSERT_TRUE(error && !error->ok());
  EXPECT_EQ(error->error().message(), "LZW code out of range");
  EXPECT_FALSE(frames.next().has_value());
}

}  // namespace
}  // namespace vostrane
