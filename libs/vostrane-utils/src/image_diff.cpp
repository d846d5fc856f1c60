/*
 * changed_rect checks the buffer sizes, then picks a trim instance by pixel size so that each
 * pixel compare is a memcmp of constant length. trim narrows the rectangle one side at a time, and
 * each pass scans only what the earlier passes left. crop_rect copies a rectangle's rows after the
 * same size check and a bounds check. pack_indices packs one-byte palette indices into PNG rows,
 * each row starting on a fresh byte.
 */
#include "vostrane-utils/image_diff.hpp"

#include <cstring>

#include "tavu_shared/checked.hpp"

namespace vostrane_utils {
namespace {

using tavu_shared::Bytes;
using tavu_shared::ByteView;
using tavu_shared::Error;
using tavu_shared::Result;

bool holds_pixels(ByteView buffer, std::uint32_t width, std::uint32_t height, unsigned bytes_per_pixel) {
  const auto bytes = tavu_shared::checked_product(width, height, bytes_per_pixel);
  // A zero pixel size is refused, since its zero product would match any empty buffer.
  return bytes_per_pixel != 0 && bytes == buffer.size();
}

// The trimming passes of changed_rect with the pixel size fixed at compile time, so that the comparison of
// one pixel is a single fixed-size compare.
template <unsigned B>
Rect trim(const std::uint8_t* p, const std::uint8_t* c, std::uint32_t w, std::uint32_t h) {
  const auto equal = [&](std::uint32_t x, std::uint32_t y) {
    // Widened to size_t before multiplying. For example, pixel (2,1) in a 4-wide frame with B = 4
    // starts at (1 x 4 + 2) x 4 = 24.
    const std::size_t offset = (std::size_t{y} * w + x) * B;
    return std::memcmp(p + offset, c + offset, B) == 0;
  };
  const auto column_equal = [&](std::uint32_t x, std::uint32_t y_end) {
    for (std::uint32_t y = 0; y < y_end; ++y) {
      if (!equal(x, y)) return false;
    }
    return true;
  };
  const auto row_equal = [&](std::uint32_t y, std::uint32_t x_begin, std::uint32_t x_end) {
    for (std::uint32_t x = x_begin; x < x_end; ++x) {
      if (!equal(x, y)) return false;
    }
    return true;
  };

  std::uint32_t right = 0;
  while (right < w && column_equal(w - 1 - right, h)) ++right;
  const std::uint32_t x_end = w - right;

  std::uint32_t bottom = 0;
  // Every column is equal, so all rows count as trimmed and the left and top passes are skipped.
  if (x_end == 0) {
    bottom = h;
  } else {
    while (bottom < h && row_equal(h - 1 - bottom, 0, x_end)) ++bottom;
  }
  const std::uint32_t y_end = h - bottom;

  std::uint32_t left = 0;
  if (y_end != 0) {
    while (left < x_end && column_equal(left, y_end)) ++left;
  }

  std::uint32_t top = 0;
  if (y_end != 0) {
    while (top < y_end && row_equal(top, left, x_end)) ++top;
  }

  // Identical frames: everything was trimmed from the right and the bottom, and left and top stay 0.
  const std::uint32_t width = w - left - right;
  const std::uint32_t height = h - top - bottom;
  return Rect{left, top, width, height};
}

}  // namespace

Result<Rect> changed_rect(ByteView previous, ByteView current, std::uint32_t width, std::uint32_t height,
                          unsigned bytes_per_pixel) {
  if (!holds_pixels(previous, width, height, bytes_per_pixel)) return Error("buffer_0 length is not correct");
  // Only the length is compared, because previous was already checked against the canvas.
  if (current.size() != previous.size()) return Error("buffer_1 length is not correct");
  const auto* p = previous.data();
  const auto* c = current.data();
  switch (bytes_per_pixel) {
    case 1: return trim<1>(p, c, width, height);
    case 2: return trim<2>(p, c, width, height);
    case 3: return trim<3>(p, c, width, height);
    case 4: return trim<4>(p, c, width, height);
    case 8: return trim<8>(p, c, width, height);
    // Pixel sizes 5, 6 and 7 and any size above 8 are rejected here.
    default: return Error("unsupported pixel size");
  }
}

Result<Bytes> crop_rect(ByteView buffer, std::uint32_t width, std::uint32_t height, unsigned bytes_per_pixel,
                        const Rect& rect) {
  if (!holds_pixels(buffer, width, height, bytes_per_pixel)) return Error("bitmap length is not correct");
  // The sums are widened to 64 bits so that x + width cannot wrap around and pass the check.
  if (std::uint64_t{rect.x} + rect.width > width || std::uint64_t{rect.y} + rect.height > height) {
    return Error("rect is out of range");
  }
  const std::size_t row_bytes = std::size_t{rect.width} * bytes_per_pixel;
  Bytes out(row_bytes * rect.height);
  for (std::uint32_t row = 0; row < rect.height; ++row) {
    const std::size_t from = (std::size_t{rect.y + row} * width + rect.x) * bytes_per_pixel;
    // A zero-width rectangle skips memcpy, which is then never handed the data pointer of an empty
    // vector.
    if (row_bytes != 0) std::memcpy(out.data() + std::size_t{row} * row_bytes, buffer.data() + from, row_bytes);
  }
  return out;
}

Bytes pack_indices(ByteView indices, std::uint32_t width, std::uint32_t height, unsigned bit_depth) {
  const std::size_t count = std::size_t{width} * height;
  if (indices.size() < count) return {};  // a caller's fault; the PNG writer then refuses the short data
  // Indices beyond width x height are dropped.
  if (bit_depth == 8) return Bytes(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(count));
  if (bit_depth != 1 && bit_depth != 2 && bit_depth != 4) return {};
  const unsigned per_byte = 8 / bit_depth;
  // For example, width 5 at depth 2 needs (10 + 7) / 8 = 2 bytes, and the last 6 bits stay zero.
  const std::size_t row_bytes = (std::size_t{width} * bit_depth + 7) / 8;
  Bytes out(row_bytes * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = indices.data() + std::size_t{y} * width;
    std::uint8_t* packed = out.data() + std::size_t{y} * row_bytes;
    for (std::uint32_t x = 0; x < width; ++x) {
      // At depth 2, x = 5 lands in byte 1 with shift (4 - 1 - 1) x 2 = 4.
      const unsigned shift = (per_byte - 1 - x % per_byte) * bit_depth;
      packed[x / per_byte] = static_cast<std::uint8_t>(packed[x / per_byte] | (row[x] << shift));
    }
  }
  return out;
}

}  // namespace vostrane_utils
