// Animated WebP reading: libwebp's animation decoder composes each frame onto the canvas, and the frames
// come out one at a time as full-canvas 8-bit RGBA images with their display times.
#pragma once

#include <cstdint>
#include <memory>

#include "raster/animation.hpp"
#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::webp {

struct AnimationDecoderHandle;

class AnimationReader final : public AnimationFrames {
 public:
  // Reads `bytes` in place: they must stay alive and unchanged as long as the reader. Fails when the data is
  // not a complete WebP file or one composed frame would exceed the limits.
  [[nodiscard]] static Result<std::unique_ptr<AnimationReader>> open(tavu_shared::ByteView bytes,
                                                                     const Limits& limits = Limits{});

  ~AnimationReader() override;
  AnimationReader(const AnimationReader&) = delete;
  AnimationReader& operator=(const AnimationReader&) = delete;

  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }
  [[nodiscard]] std::uint32_t frame_count() const { return frame_count_; }
  [[nodiscard]] std::uint32_t loop_count() const { return loop_count_; }

  // Each frame covers the whole canvas at offset (0, 0); its delay is the time to the next frame in
  // whole milliseconds (denominator 1).
  std::optional<Result<AnimationFrame>> next() override;

 private:
  AnimationReader(std::unique_ptr<AnimationDecoderHandle> decoder, std::uint32_t width, std::uint32_t height,
                  std::uint32_t frame_count, std::uint32_t loop_count);

  std::unique_ptr<AnimationDecoderHandle> decoder_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t frame_count_;
  std::uint32_t loop_count_;
  std::uint32_t frames_read_ = 0;
  int previous_timestamp_ = 0;
  bool failed_ = false;
};

}  // namespace raster::webp
