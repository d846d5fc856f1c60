// The PNG and APNG writer of the PNG encoder: chunks in a fixed order, every row Paeth-filtered, image
// data through zlib (level 9 unless told otherwise). The optimiser that runs afterwards picks filters and compression again, so
// this writer aims at being simple and predictable rather than small.
#pragma once

#include <cstdint>
#include <optional>

#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"

namespace vostrane::png {

inline constexpr std::uint8_t kColorTypeRgb = 2;
inline constexpr std::uint8_t kColorTypeIndexed = 3;
inline constexpr std::uint8_t kColorTypeRgba = 6;

struct WriterSettings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t color_type = kColorTypeRgb;
  std::uint8_t bit_depth = 8;
  std::optional<tavu_shared::Bytes> palette;       // PLTE data
  std::optional<tavu_shared::Bytes> transparency;  // tRNS data, written even when empty
  std::optional<tavu_shared::Bytes> exif;          // eXIf data, written even when empty
  // zlib level of the image data: 9 for a file that is the result, 0 (stored) when the optimiser reads it
  // next and compresses it again anyway.
  int compression_level = 9;
};

// Used in this order: set_animation (for two or more frames), write_header, then for each frame the frame
// calls and write_image_data, then finish.
class PngWriter {
 public:
  explicit PngWriter(WriterSettings settings) : settings_(std::move(settings)) {}

  tavu_shared::Status set_animation(std::uint32_t frame_count, std::uint32_t play_count);
  tavu_shared::Status write_header();

  // Frame control of the next frame; only for animations. Delay in seconds as numerator / denominator.
  tavu_shared::Status set_frame_delay(std::uint16_t numerator, std::uint16_t denominator);
  void reset_frame_position();
  tavu_shared::Status set_frame_size(std::uint32_t width, std::uint32_t height);
  tavu_shared::Status set_frame_position(std::uint32_t x, std::uint32_t y);

  // The rows of the current frame, unfiltered and without filter bytes, packed at the bit depth.
  tavu_shared::Status write_image_data(tavu_shared::ByteView rows);
  // The current frame as a zlib stream of its rows, filtered and compressed already.
  tavu_shared::Status write_image_stream(tavu_shared::ByteView zlib);
  // Room for a file of `bytes`, so that the file is not copied each time it outgrows its buffer.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  [[nodiscard]] tavu_shared::Result<tavu_shared::Bytes> finish();

 private:
  void write_fctl();
  [[nodiscard]] tavu_shared::Status check_next_frame() const;
  [[nodiscard]] unsigned bits_per_pixel() const;
  // A frame of this size at this position stays on the canvas.
  [[nodiscard]] tavu_shared::Status check_on_canvas(std::uint32_t width, std::uint32_t height, std::uint32_t x,
                                                    std::uint32_t y) const;

  WriterSettings settings_;
  tavu_shared::Bytes out_;
  bool header_written_ = false;
  std::optional<std::uint32_t> animation_frames_;
  std::uint32_t play_count_ = 0;
  std::uint32_t frames_written_ = 0;
  std::uint32_t sequence_ = 0;
  // Frame control defaults: the whole canvas at (0, 0), 1/30 s, dispose none, blend source.
  std::uint32_t frame_width_ = 0;
  std::uint32_t frame_height_ = 0;
  std::uint32_t frame_x_ = 0;
  std::uint32_t frame_y_ = 0;
  std::uint16_t delay_numerator_ = 1;
  std::uint16_t delay_denominator_ = 30;
};

}  // namespace vostrane::png
