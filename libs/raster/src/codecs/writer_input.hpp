// Writers accept any layout and convert to one their format stores; this keeps the converted copy alive
// and checks that the conversion really produced the layout the writer is about to read.
#pragma once

#include <fmt/format.h>

#include <functional>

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

}  // namespace raster::detail
