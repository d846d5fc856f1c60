// Decoded images and their frames. A decoded image carries its frames as a lazily evaluated sequence,
// so an animation is decoded, resized and encoded one frame at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "raster/animation.hpp"
#include "raster/image.hpp"
#include "raster/orient.hpp"
#include "raster/resize.hpp"
#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"

namespace vostrane {

using tavu_shared::Bytes;
using tavu_shared::ByteView;
using tavu_shared::Error;
using tavu_shared::Result;

struct ImageFrame {
  raster::Image image;
  std::uint32_t delay_numerator = 0;  // display time in milliseconds, as numerator / denominator
  std::uint32_t delay_denominator = 1;
};

struct SizeHint {
  std::size_t lower = 0;
  std::optional<std::size_t> upper;
};

// A sequence of frames pulled one at a time. next() yields a frame, an error (which ends the useful part
// of the sequence) or nullopt at the end.
class FrameSequence {
 public:
  virtual ~FrameSequence() = default;
  virtual std::optional<Result<ImageFrame>> next() = 0;
  [[nodiscard]] virtual SizeHint size_hint() const = 0;
  // Behaves exactly as n calls of next() whose results are discarded.
  virtual void skip(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) (void)next();
  }
};

struct DecodedImage {
  std::optional<Bytes> exif;  // normalised: starts at the TIFF header
  std::unique_ptr<FrameSequence> frames;
  std::uint32_t width = 0;  // the canvas as stored; as shown once show_as_intended has run
  std::uint32_t height = 0;
  // How the frames are to be turned to show as the file intends: from the EXIF block, or for AVIF from the
  // container's rotation and mirroring. Identity once show_as_intended has run.
  raster::Orientation orientation = raster::Orientation::Identity;
  std::uint32_t loop_count = 0;  // 0 = forever
  bool animated = false;
};

// A sequence over frames already in memory (still images, tests).
class VectorFrames final : public FrameSequence {
 public:
  explicit VectorFrames(std::vector<Result<ImageFrame>> items) : items_(std::move(items)) {}
  std::optional<Result<ImageFrame>> next() override;
  [[nodiscard]] SizeHint size_hint() const override;

 private:
  std::vector<Result<ImageFrame>> items_;
  std::size_t position_ = 0;
};

// Resizes every frame of `inner` to exactly width x height (nearest neighbour when fast, else Lanczos3); a
// target beyond `limits` fails with the limit error instead of being allocated.
class ResizeFrames final : public FrameSequence {
 public:
  ResizeFrames(std::unique_ptr<FrameSequence> inner, std::uint32_t width, std::uint32_t height, bool fast,
               const raster::Limits& limits)
      : inner_(std::move(inner)), width_(width), height_(height), fast_(fast), limits_(limits) {}
  std::optional<Result<ImageFrame>> next() override;
  [[nodiscard]] SizeHint size_hint() const override { return inner_->size_hint(); }

 private:
  std::unique_ptr<FrameSequence> inner_;
  std::uint32_t width_;
  std::uint32_t height_;
  bool fast_;
  raster::Limits limits_;
};

// Turns every frame of `inner` as `orientation` says. A quarter turn's second buffer is checked against
// `limits` first.
class OrientFrames final : public FrameSequence {
 public:
  OrientFrames(std::unique_ptr<FrameSequence> inner, raster::Orientation orientation, const raster::Limits& limits)
      : inner_(std::move(inner)), orientation_(orientation), limits_(limits) {}
  std::optional<Result<ImageFrame>> next() override;
  [[nodiscard]] SizeHint size_hint() const override { return inner_->size_hint(); }

 private:
  std::unique_ptr<FrameSequence> inner_;
  raster::Orientation orientation_;
  raster::Limits limits_;
};

// Makes the frames of `image` come out as they are to be shown (through OrientFrames, unless they already
// do), with the canvas size as shown. The EXIF block is left alone: encoders reset its orientation.
void show_as_intended(DecodedImage& image, const raster::Limits& limits);

// Frames of a raster animation reader, admitted only when each covers the whole canvas from (0, 0).
class OffsetCheckFrames final : public FrameSequence {
 public:
  OffsetCheckFrames(std::unique_ptr<raster::AnimationFrames> inner, std::uint32_t canvas_width,
                    std::uint32_t canvas_height)
      : inner_(std::move(inner)), canvas_width_(canvas_width), canvas_height_(canvas_height) {}
  std::optional<Result<ImageFrame>> next() override;
  [[nodiscard]] SizeHint size_hint() const override { return {0, std::nullopt}; }

 private:
  std::unique_ptr<raster::AnimationFrames> inner_;
  std::uint32_t canvas_width_;
  std::uint32_t canvas_height_;
};

// The animation limit: frames that a job holds at once count together, as the sum of their pixel bytes,
// against the memory limit.
class FrameBytes {
 public:
  // `counted` names the frames in the limit error, e.g. "the frames held at once".
  FrameBytes(const raster::Limits& limits, std::string counted) : limits_(limits), counted_(std::move(counted)) {}
  // Counts `count` more frames of `bytes_each`; once the sum passes the limit, the limit error naming the
  // frames counted and the bytes they need.
  [[nodiscard]] tavu_shared::Status add(std::uint64_t bytes_each, std::uint64_t count = 1);

 private:
  raster::Limits limits_;
  std::string counted_;
  std::uint64_t total_ = 0;
};

// Pulls every frame of `frames`. The frames held count together, as the sum of their pixel bytes, against
// the memory limit: an animation too large to hold whole fails with the limit error instead of exhausting
// memory.
[[nodiscard]] Result<std::vector<ImageFrame>> collect_frames(FrameSequence& frames, const raster::Limits& limits);

// The next frame of `image`; none at the end of its frames, the error of a frame that failed to decode.
[[nodiscard]] Result<std::optional<ImageFrame>> next_frame(DecodedImage& image);

// The image of the first frame; "no image frame decoded" for an empty sequence. The rest is not pulled.
[[nodiscard]] Result<raster::Image> first_frame(DecodedImage image);

struct FirstFrameWithExif {
  raster::Image image;
  std::optional<Bytes> exif;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
[[nodiscard]] Result<FirstFrameWithExif> first_frame_with_exif(DecodedImage image);

// A still image as a decoded image: one frame with delay 0/1, no EXIF, loop count 0, not animated.
[[nodiscard]] DecodedImage single_frame_image(raster::Image image);

// An animation reader as a decoded image: its canvas, animated, no EXIF, frames through OffsetCheckFrames.
// The file's own loop count is not carried over (loop count 0: outputs loop forever).
[[nodiscard]] DecodedImage animated_image(std::unique_ptr<raster::AnimationFrames> reader);

}  // namespace vostrane
