// Animation frames as the library's animation readers yield them: an 8-bit RGBA buffer placed on the
// canvas at an offset, with its display time as a ratio of milliseconds.
#pragma once

#include <cstdint>
#include <optional>

#include "raster/image.hpp"

namespace raster {

struct Delay {
  std::uint32_t numerator = 0;    // milliseconds ...
  std::uint32_t denominator = 1;  // ... divided by this
  friend bool operator==(const Delay&, const Delay&) = default;
};

struct AnimationFrame {
  Image image;  // always PixelLayout::Rgba8
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  Delay delay;
};

// What every animation reader offers: the canvas size, the play count the file states, and the frames
// decoded lazily; next() gives nullopt at the end, and after an error the sequence yields nothing useful.
class AnimationFrames {
 public:
  virtual ~AnimationFrames() = default;
  [[nodiscard]] virtual std::uint32_t width() const = 0;
  [[nodiscard]] virtual std::uint32_t height() const = 0;
  // The file's loop count as stored (0 = forever), or nullopt when the file states none.
  [[nodiscard]] virtual std::optional<std::uint32_t> loop_count() const = 0;
  virtual std::optional<Result<AnimationFrame>> next() = 0;
};

}  // namespace raster
