// WebP through libwebp: still images read to 8-bit RGB(A), a lossless writer, and an animation reader
// that lets libwebpdemux compose every frame onto the full canvas.
#pragma once

#include <cstdint>
#include <memory>

#include "raster/animation.hpp"
#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::webp {

struct Features {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_alpha = false;
  bool animated = false;
};

[[nodiscard]] Result<Features> read_features(tavu_shared::ByteView bytes);

// Rgba8 when the bitstream has alpha, else Rgb8. For an animation this is its first frame's bitstream.
[[nodiscard]] Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits);
[[nodiscard]] Result<ImageInfo> read_info(tavu_shared::ByteView bytes);
// Lossless; layouts with alpha are written as Rgba8, the others as Rgb8.
[[nodiscard]] Result<tavu_shared::Bytes> write(const Image& image);

// The frames of an animated (or still) WebP, each composed onto the whole canvas as Rgba8 at offset 0, 0.
// The delay of a frame is its timestamp minus the previous frame's, in milliseconds. The input bytes
// must outlive the reader.
class AnimationReader final : public AnimationFrames {
 public:
  [[nodiscard]] static Result<std::unique_ptr<AnimationReader>> open(tavu_shared::ByteView bytes,
                                                                     const Limits& limits = Limits{});
  ~AnimationReader() override;
  AnimationReader(const AnimationReader&) = delete;
  AnimationReader& operator=(const AnimationReader&) = delete;

  [[nodiscard]] std::uint32_t width() const override;
  [[nodiscard]] std::uint32_t height() const override;
  [[nodiscard]] std::optional<std::uint32_t> loop_count() const override;
  [[nodiscard]] std::uint32_t frame_count() const;

  std::optional<Result<AnimationFrame>> next() override;

 private:
  struct State;
  explicit AnimationReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace raster::webp
