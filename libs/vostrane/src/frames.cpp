/*
 * Frames travel as pull-based sequences: each next() yields one frame or error, or nullopt at the
 * end, and the resize, orient and offset-check wrappers pull from an inner sequence and change
 * each item only when it is asked for. A DecodedImage carries its sequence with width, height,
 * orientation and EXIF. The helpers below build such images from one image or an animation reader,
 * take the first frame, or collect all frames while FrameBytes keeps their running byte total
 * under the allocation limit.
 */
#include "vostrane/frames.hpp"

#include <new>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "tavu_shared/checked.hpp"

namespace vostrane {

std::optional<Result<ImageFrame>> VectorFrames::next() {
  if (position_ >= items_.size()) return std::nullopt;
  // Each item is moved out once; position_ only grows, so a moved-from slot is never read again.
  return std::move(items_[position_++]);
}

SizeHint VectorFrames::size_hint() const {
  // next() stops advancing at items_.size(), so position_ never passes it and the subtraction
  // cannot wrap.
  const std::size_t remaining = items_.size() - position_;
  return {remaining, remaining};
}

namespace {

// The next item of `inner` with the frame's image replaced by what `change` makes of it (an image or an
// error); the end and errors pass on unchanged, and running out of memory fails the frame while `doing`.
template <typename Change>
std::optional<Result<ImageFrame>> next_changed(FrameSequence& inner, std::string_view doing, Change&& change) {
  auto item = inner.next();
  // The end of the sequence and error items are returned as they came.
  if (!item || !item->ok()) return item;
  ImageFrame frame = std::move(*item).value();
  try {
    Result<raster::Image> changed = change(std::move(frame.image));
    if (!changed.ok()) return Result<ImageFrame>(std::move(changed).error());
    frame.image = std::move(changed).value();
  } catch (const std::bad_alloc&) {
    return Result<ImageFrame>(Error(fmt::format("out of memory while {}", doing)));
  }
  return Result<ImageFrame>(std::move(frame));
}

}  // namespace

std::optional<Result<ImageFrame>> ResizeFrames::next() {
  return next_changed(*inner_, "resizing", [&](raster::Image image) -> Result<raster::Image> {
    // The target comes from the user's request: refuse one too large to hold rather than fail to allocate.
    TAVU_TRY(raster::check_limits(limits_, width_, height_, image.layout()));
    const auto filter = fast_ ? raster::Filter::Nearest : raster::Filter::Lanczos3;
    return raster::resize_exact(image, width_, height_, filter);
  });
}

std::optional<Result<ImageFrame>> OrientFrames::next() {
  return next_changed(*inner_, "turning the image", [&](raster::Image image) {
    return raster::orient(std::move(image), orientation_, limits_);
  });
}

// The turn is applied lazily by wrapping the frames. Width and height are swapped when the turn
// swaps axes, so the stated size matches the frames that come out. Resetting to Identity keeps a
// second call from turning the frames twice.
void show_as_intended(DecodedImage& image, const raster::Limits& limits) {
  if (image.orientation == raster::Orientation::Identity) return;
  image.frames = std::make_unique<OrientFrames>(std::move(image.frames), image.orientation, limits);
  if (raster::swaps_axes(image.orientation)) std::swap(image.width, image.height);
  image.orientation = raster::Orientation::Identity;
}

std::optional<Result<ImageFrame>> OffsetCheckFrames::next() {
  auto item = inner_->next();
  if (!item) return std::nullopt;
  if (!item->ok()) return Result<ImageFrame>(std::move(*item).error());
  raster::AnimationFrame frame = std::move(*item).value();
  // Only a frame at the origin that covers the whole canvas passes: on a 100x50 canvas, a 100x50
  // frame at 0,0 is kept, while a 40x20 frame or any offset fails that item.
  if (frame.left != 0 || frame.top != 0 || frame.image.width() != canvas_width_ ||
      frame.image.height() != canvas_height_) {
    return Result<ImageFrame>(Error("WebP frame with non-zero offset is not supported"));
  }
  return Result<ImageFrame>(ImageFrame{std::move(frame.image), frame.delay.numerator, frame.delay.denominator});
}

tavu_shared::Status FrameBytes::add(std::uint64_t bytes_each, std::uint64_t count) {
  // Overflow saturates to UINT64_MAX rather than wrapping, so a huge product still fails the limit
  // check and is reported as more bytes than can be counted.
  const std::uint64_t added = tavu_shared::checked_mul(bytes_each, count).value_or(UINT64_MAX);
  total_ = tavu_shared::checked_add(total_, added).value_or(UINT64_MAX);
  // Without max_alloc, any total passes.
  if (!limits_.max_alloc || total_ <= *limits_.max_alloc) return tavu_shared::kOk;
  // One message, so that the caller need not wrap the image's limit error in its own.
  const std::string needed = total_ == UINT64_MAX ? "more bytes than can be counted" : fmt::format("{} bytes", total_);
  return Error(fmt::format("Limit error: {} need {}, more than the {} bytes allowed", counted_, needed,
                           *limits_.max_alloc));
}

Result<std::vector<ImageFrame>> collect_frames(FrameSequence& frames, const raster::Limits& limits) {
  std::vector<ImageFrame> collected;
  // Every collected frame stays held, so the total grows with each frame and is never reduced.
  FrameBytes held(limits, "the frames held at once");
  while (auto item = frames.next()) {
    // The first error ends collection and drops the frames gathered so far.
    if (!item->ok()) return std::move(*item).error();
    const raster::Image& image = (*item)->image;
    const auto bytes = tavu_shared::checked_product(image.pixel_count(), raster::bytes_per_pixel(image.layout()));
    TAVU_TRY(held.add(bytes.value_or(UINT64_MAX)));
    collected.push_back(std::move(*item).value());
  }
  return collected;
}

Result<std::optional<ImageFrame>> next_frame(DecodedImage& image) {
  // A missing sequence counts as empty, not as an error.
  if (!image.frames) return std::optional<ImageFrame>{};
  auto item = image.frames->next();
  if (!item) return std::optional<ImageFrame>{};
  if (!item->ok()) return std::move(*item).error();
  return std::optional<ImageFrame>(std::move(*item).value());
}

Result<raster::Image> first_frame(DecodedImage image) {
  TAVU_TRY_ASSIGN(std::optional<ImageFrame> frame, next_frame(image));
  if (!frame) return Error("no image frame decoded");
  return std::move(frame->image);
}

Result<FirstFrameWithExif> first_frame_with_exif(DecodedImage image) {
  // The EXIF and size are taken first because first_frame consumes the image.
  auto exif = std::move(image.exif);
  const auto width = image.width;
  const auto height = image.height;
  TAVU_TRY_ASSIGN(auto frame, first_frame(std::move(image)));
  return FirstFrameWithExif{std::move(frame), std::move(exif), width, height};
}

DecodedImage single_frame_image(raster::Image image) {
  DecodedImage decoded;
  decoded.width = image.width();
  decoded.height = image.height();
  std::vector<Result<ImageFrame>> frames;
  // A still frame gets a delay of 0/1 ms.
  frames.emplace_back(ImageFrame{std::move(image), 0, 1});
  decoded.frames = std::make_unique<VectorFrames>(std::move(frames));
  return decoded;
}

DecodedImage animated_image(std::unique_ptr<raster::AnimationFrames> reader) {
  DecodedImage decoded;
  decoded.width = reader->width();
  decoded.height = reader->height();
  decoded.loop_count = 0;
  decoded.animated = true;
  decoded.frames = std::make_unique<OffsetCheckFrames>(std::move(reader), decoded.width, decoded.height);
  return decoded;
}

}  // namespace vostrane
