// GIF reading through giflib's record-by-record API: frames are decoded one at a time and composed onto the
// logical screen (disposal, transparency, interlacing, local colour maps), so a caller sees full-screen
// 8-bit RGBA frames and never more than one composed frame at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "raster/animation.hpp"
#include "raster/codecs.hpp"
#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::gif {

class AnimationReader final : public AnimationFrames {
 public:
  // Reads the header and the records before the first frame. `bytes` are read in place: they must stay
  // alive and unchanged as long as the reader. Fails when the data is not a GIF or the screen (with the
  // reader's scratch buffers) would exceed the limits.
  [[nodiscard]] static Result<std::unique_ptr<AnimationReader>> open(tavu_shared::ByteView bytes,
                                                                     const Limits& limits = Limits{});

  ~AnimationReader() override;
  AnimationReader(const AnimationReader&) = delete;
  AnimationReader& operator=(const AnimationReader&) = delete;

  [[nodiscard]] std::uint32_t width() const;
  [[nodiscard]] std::uint32_t height() const;

  // The NETSCAPE2.0 repeat count (0 = forever), or nullopt when no such extension has been read. The
  // extension normally precedes the first frame, which open() reads up to.
  [[nodiscard]] std::optional<std::uint16_t> loop_count() const;

  // Every frame covers the whole screen at (0, 0); pixels nothing was drawn on are transparent black. The
  // delay is the graphic control extension's hundredths of a second in milliseconds (denominator 1).
  std::optional<Result<AnimationFrame>> next() override;

 private:
  struct State;
  explicit AnimationReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The first composed frame as an Rgba8 image; "GIF has no image frame" when the file holds none.
[[nodiscard]] Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits = Limits{});

// The logical screen size from the header.
[[nodiscard]] Result<ImageInfo> read_info(tavu_shared::ByteView bytes);

}  // namespace raster::gif
