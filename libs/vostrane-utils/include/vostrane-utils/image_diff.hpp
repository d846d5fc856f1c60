// Comparing consecutive animation frames: the rectangle that changed between two frames of one canvas,
// cutting that rectangle out of a frame, and packing palette indices into PNG rows of 1, 2, 4 or 8 bits.
#pragma once

#include <cstdint>

#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"

namespace vostrane_utils {

struct Rect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The smallest rectangle outside of which `previous` and `current` (width x height pixels of
// `bytes_per_pixel` bytes each) are equal, found by trimming equal columns from the right, equal rows from
// the bottom, then columns from the left and rows from the top. Identical frames give a 0 x 0 rectangle.
// Buffers of the wrong length are a caller's fault, reported as "buffer_0 length is not correct" (previous)
// or "buffer_1 length is not correct" (current).
[[nodiscard]] tavu_shared::Result<Rect> changed_rect(tavu_shared::ByteView previous, tavu_shared::ByteView current,
                                                     std::uint32_t width, std::uint32_t height,
                                                     unsigned bytes_per_pixel);

// The pixels of `rect`, row by row. The buffer must hold width x height pixels ("bitmap length is not
// correct") and the rectangle must lie inside the canvas ("rect is out of range").
[[nodiscard]] tavu_shared::Result<tavu_shared::Bytes> crop_rect(tavu_shared::ByteView buffer, std::uint32_t width,
                                                                std::uint32_t height, unsigned bytes_per_pixel,
                                                                const Rect& rect);

// PNG row data without filter bytes: ceil(width x depth / 8) bytes a row, the leftmost pixel in the most
// significant bits. Indices are not masked; the palette size keeps them within the depth.
[[nodiscard]] tavu_shared::Bytes pack_indices(tavu_shared::ByteView indices, std::uint32_t width,
                                              std::uint32_t height, unsigned bit_depth);

}  // namespace vostrane_utils
