// Frames made from the 8-bit RGBA buffers that libheif and libavif decode into.
#pragma once

#include <cstdint>

#include "vostrane/frames.hpp"

namespace vostrane {

// An 8-bit RGBA frame of width x height from the first width x height x 4 bytes of `buffer`, with the delay
// numerator / denominator in milliseconds. A shorter buffer fails with
// "Can not convert buffer (N bytes) to RgbaImage (WxH)".
[[nodiscard]] Result<ImageFrame> rgba_buffer_to_image(Bytes buffer, std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t delay_numerator, std::uint32_t delay_denominator);

}  // namespace vostrane
