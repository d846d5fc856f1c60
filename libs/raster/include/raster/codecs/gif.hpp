// GIF through giflib. Reading goes record by record: frames are decoded one at a time and composed onto the
// logical screen (disposal, transparency, interlacing, local colour maps), so a caller sees full-screen
// 8-bit RGBA frames and never more than one composed frame at once. Writing gives every frame its own
// palette built by our NeuQuant quantiser; pixels with alpha 0 become the frame's transparent colour and
// every other alpha counts as opaque.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "raster/animation.hpp"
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

  [[nodiscard]] std::uint32_t width() const override;
  [[nodiscard]] std::uint32_t height() const override;

  // The NETSCAPE2.0 repeat count (0 = forever), or nullopt when no such extension has been read. The
  // extension normally precedes the first frame, which open() reads up to.
  [[nodiscard]] std::optional<std::uint32_t> loop_count() const override;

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

// A frame reduced to at most 256 colours, ready for Writer::add_quantised_frame.
struct QuantisedFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> palette;  // packed RGB, at most 256 entries
  std::vector<std::uint8_t> indices;  // one per pixel, row by row
  std::optional<std::uint8_t> transparent_index;
};

// Builds the frame's palette with NeuQuant at `speed` (1 to 30) and maps every pixel to it; `frame` is
// converted to Rgba8 when it is not already. Touches no shared state, so frames can be quantised on
// several threads at once.
[[nodiscard]] Result<QuantisedFrame> quantise_frame(const Image& frame, int speed);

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
  // Whether add_frame would accept a frame of this size at left, top, before any pixel is looked at.
  [[nodiscard]] tavu_shared::Status check_frame(std::uint32_t width, std::uint32_t height, std::uint16_t left,
                                                std::uint16_t top) const;
  // add_frame for a frame quantised beforehand; the writer's own speed plays no part.
  [[nodiscard]] tavu_shared::Status add_quantised_frame(const QuantisedFrame& frame, std::uint16_t left,
                                                        std::uint16_t top, std::uint16_t delay, Disposal disposal);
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
