// Truevision TGA (write only): run-length encoded true-colour (24/32-bit) or grey images.
#pragma once

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::tga {

// Grey as type 11 (8-bit), colour as type 10 (24-bit, or 32-bit with alpha); origin top-left.
[[nodiscard]] Result<tavu_shared::Bytes> write(const Image& image);

}  // namespace raster::tga
