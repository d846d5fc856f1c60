/*
 * Applies one of the eight numbered orientations to an image. Mirrors and the half turn rearrange
 * the pixels in place in the image passed by value; the orientations that swap the axes copy into
 * a new height-by-width image created under the limits. with_layout picks the sample type and
 * channel count once, so each loop works on whole pixels of a known size.
 */
#include "raster/orient.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "layout_dispatch.hpp"

namespace raster {
namespace {

template <typename T, unsigned C>
void swap_pixels(T* a, T* b) {
  std::swap_ranges(a, a + C, b);
}

template <typename T, unsigned C>
void mirror_rows(std::span<T> samples, std::size_t width, std::size_t height) {
  for (std::size_t y = 0; y < height; ++y) {
    T* row = samples.data() + y * width * C;
    // Only width / 2 swaps per row, so the middle pixel of an odd width stays put.
    for (std::size_t x = 0; x < width / 2; ++x) swap_pixels<T, C>(row + x * C, row + (width - 1 - x) * C);
  }
}

template <typename T, unsigned C>
void mirror_columns(std::span<T> samples, std::size_t width, std::size_t height) {
  const std::size_t row = width * C;
  // Whole rows are swapped, top with bottom; a middle row of an odd height stays.
  for (std::size_t y = 0; y < height / 2; ++y) {
    std::swap_ranges(samples.data() + y * row, samples.data() + (y + 1) * row,
                     samples.data() + (height - 1 - y) * row);
  }
}

// A half turn is the pixels in reverse order.
template <typename T, unsigned C>
void reverse_pixels(std::span<T> samples, std::size_t count) {
  for (std::size_t i = 0; i < count / 2; ++i) {
    swap_pixels<T, C>(samples.data() + i * C, samples.data() + (count - 1 - i) * C);
  }
}

// Each row of the result is one column of the source: the left one first for a transpose and a clockwise turn,
// the right one first otherwise; read downwards for a transpose and an anticlockwise turn, upwards otherwise.
// The copy goes in square tiles, so that the source rows a tile reads stay in the cache while their columns
// are gathered.
template <typename T, unsigned C>
void quarter_turn(std::span<const T> source, std::span<T> target, std::size_t width, std::size_t height,
                  Orientation orientation) {
  constexpr std::size_t kTile = 64;
  const bool left_first = orientation == Orientation::Transpose || orientation == Orientation::Rotate90Clockwise;
  const bool downwards =
      orientation == Orientation::Transpose || orientation == Orientation::Rotate90Anticlockwise;
  // y runs over target rows, which are source columns, and x over target columns, which are source
  // rows; the target is height pixels wide.
  for (std::size_t y0 = 0; y0 < width; y0 += kTile) {
    const std::size_t y1 = std::min(y0 + kTile, width);
    for (std::size_t x0 = 0; x0 < height; x0 += kTile) {
      const std::size_t x1 = std::min(x0 + kTile, height);
      for (std::size_t y = y0; y < y1; ++y) {
        const std::size_t column = left_first ? y : width - 1 - y;
        const std::size_t first_row = downwards ? x0 : height - 1 - x0;
        const T* in = source.data() + (first_row * width + column) * C;
        // Stepping by a whole source row walks down or up the column. Example: a 3x2 source with
        // rows abc and def turned clockwise reads column 0 from row 1 upwards, giving target rows
        // da, eb, fc.
        const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(width * C) * (downwards ? 1 : -1);
        T* out = target.data() + (y * height + x0) * C;
        for (std::size_t x = x0; x < x1; ++x, in += step, out += C) {
          for (unsigned c = 0; c < C; ++c) out[c] = in[c];
        }
      }
    }
  }
}

}  // namespace

std::optional<Orientation> orientation_from_number(std::uint32_t number) {
  // The number is cast straight to the enumeration, whose values must therefore be 1 to 8; other
  // numbers give nullopt.
  if (number < 1 || number > 8) return std::nullopt;
  return static_cast<Orientation>(number);
}

Result<Image> orient(Image image, Orientation orientation, const Limits& limits) {
  const std::size_t width = image.width();
  const std::size_t height = image.height();
  if (!swaps_axes(orientation)) {
    detail::with_layout(image.layout(), [&]<typename Tag>(Tag) {
      using T = typename Tag::Sample;
      constexpr unsigned kChannels = Tag::kChannels;
      const std::span<T> samples = detail::samples_of<T>(image);
      switch (orientation) {
        case Orientation::MirrorHorizontal: mirror_rows<T, kChannels>(samples, width, height); break;
        case Orientation::MirrorVertical: mirror_columns<T, kChannels>(samples, width, height); break;
        case Orientation::Rotate180: reverse_pixels<T, kChannels>(samples, image.pixel_count()); break;
        // Any other orientation that keeps the axes leaves the pixels unchanged.
        default: break;
      }
    });
    return image;
  }
  // Only this path allocates, so only here can limits reject the result.
  TAVU_TRY_ASSIGN(Image turned, Image::create(image.height(), image.width(), image.layout(), limits));
  detail::with_layout(image.layout(), [&]<typename Tag>(Tag) {
    using T = typename Tag::Sample;
    quarter_turn<T, Tag::kChannels>(detail::samples_of<T>(std::as_const(image)), detail::samples_of<T>(turned),
                                    width, height, orientation);
  });
  return turned;
}

}  // namespace raster
