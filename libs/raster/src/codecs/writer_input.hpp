// Writers accept any layout and convert to one their format stores; this keeps the converted copy alive
// and checks that the conversion really produced the layout the writer is about to read.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <type_traits>
#include <variant>

#include "raster/convert.hpp"
#include "raster/image.hpp"

namespace raster::detail {

[[nodiscard]] inline Result<std::reference_wrapper<const Image>> in_layout(const Image& image, PixelLayout target,
                                                                           Image& storage) {
  if (image.layout() == target) return std::cref(image);
  storage = convert(image, target);
  if (storage.layout() != target || storage.width() != image.width() || storage.height() != image.height()) {
    return Error(fmt::format("cannot convert {} pixels to {}", layout_name(image.layout()), layout_name(target)));
  }
  return std::cref(storage);
}

// Rows [first_row, first_row + rows) of `image` in `target`. Writers go through a large image a band of rows
// at a time this way, so that an 8-bit image never exists whole in a wider layout.
[[nodiscard]] inline Result<Image> rows_in_layout(const Image& image, std::size_t first_row, std::size_t rows,
                                                  PixelLayout target) {
  const std::size_t first = first_row * image.row_samples();
  const std::size_t count = rows * image.row_samples();
  Image::Samples samples = std::visit(
      [&](const auto& all) -> Image::Samples {
        return std::decay_t<decltype(all)>(all.begin() + static_cast<std::ptrdiff_t>(first),
                                           all.begin() + static_cast<std::ptrdiff_t>(first + count));
      },
      image.samples());
  TAVU_TRY_ASSIGN(Image part, Image::from_samples(image.width(), static_cast<std::uint32_t>(rows), image.layout(),
                                                  std::move(samples)));
  if (part.layout() == target) return part;
  Image storage;
  TAVU_TRY(in_layout(part, target, storage));
  return storage;
}

}  // namespace raster::detail
