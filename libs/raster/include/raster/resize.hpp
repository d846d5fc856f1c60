// Exact resizing to a given size (the aspect ratio is the caller's business), in every pixel layout.
#pragma once

#include <cstdint>

#include "raster/image.hpp"

namespace raster {

enum class Filter : std::uint8_t { Nearest, Lanczos3 };

// Lanczos3 widens its support by the scale factor when shrinking, so downscaling does not alias.
// The layout of the result is the layout of the input.
[[nodiscard]] Image resize_exact(const Image& image, std::uint32_t width, std::uint32_t height, Filter filter);

}  // namespace raster
