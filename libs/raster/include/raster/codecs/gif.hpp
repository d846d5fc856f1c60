// GIF writing through giflib. Every frame gets its own palette built by our NeuQuant quantiser; pixels
// with alpha 0 become the frame's transparent colour and every other alpha counts as opaque.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::gif {

enum class Disposal : std::uint8_t {
  Unspecified = 0,
  Keep = 1,                // leave the frame in place
  RestoreBackground = 2,   // clear the frame's rectangle
  RestorePrevious = 3,
};

// A repeat count for the NETSCAPE2.0 extension: 0 loops forever.
using Repeat = std::uint16_t;

// Writes a GIF89a one frame at a time into memory: begin, add_frame for every frame, finish.
class Writer {
 public:
  // speed is the quantiser's sampling factor, 1 (every pixel, best) to 30.
  [[nodiscard]] static Result<Writer> begin(std::uint32_t width, std::uint32_t height,
                                            std::optional<Repeat> repeat = std::nullopt, int speed = 1);
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

  // `frame` is converted to Rgba8 when it is not already; it must fit the screen at left, top.
  // delay is in hundredths of a second.
  [[nodiscard]] tavu_shared::Status add_frame(const Image& frame, std::uint16_t left, std::uint16_t top,
                                              std::uint16_t delay, Disposal disposal);
  // Writes the trailer and hands over the bytes; the writer is spent afterwards.
  [[nodiscard]] Result<tavu_shared::Bytes> finish();

 private:
  struct State;
  explicit Writer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A single still image: one frame, no repeat extension, quantiser speed 1.
[[nodiscard]] Result<tavu_shared::Bytes> write(const Image& image);

}  // namespace raster::gif
