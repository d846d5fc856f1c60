/*
 * Wraps a raw RGBA8 buffer as one image frame with its delay, after checking that the buffer holds
 * width × height × 4 bytes.
 */
#include "vostrane/rgba_frame.hpp"

#include <fmt/format.h>

#include "tavu_shared/checked.hpp"

namespace vostrane {

Result<ImageFrame> rgba_buffer_to_image(Bytes buffer, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t delay_numerator, std::uint32_t delay_denominator) {
  const std::optional<std::uint64_t> needed = tavu_shared::checked_product(width, height, 4);
  if (!needed || buffer.size() < *needed) {
    return Error(
        fmt::format("Can not convert buffer ({} bytes) to RgbaImage ({}x{})", buffer.size(), width, height));
  }
  // Bytes past the pixels are cut off, so a 2x2 frame made from a 20-byte buffer keeps 16.
  buffer.resize(static_cast<std::size_t>(*needed));
  TAVU_TRY_ASSIGN(auto image,
                  raster::Image::from_samples(width, height, raster::PixelLayout::Rgba8, std::move(buffer)));
  return ImageFrame{std::move(image), delay_numerator, delay_denominator};
}

}  // namespace vostrane
