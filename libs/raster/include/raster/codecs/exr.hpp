// OpenEXR reading and writing through the OpenEXR library, in memory. Pixels are 32-bit float RGB(A).
#pragma once

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::exr {

// Rgba32F when the file has an A channel, otherwise Rgb32F. Missing colour channels read as 0 (a
// luminance-only file reads its Y channel into R, G and B).
[[nodiscard]] Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits);
[[nodiscard]] Result<ImageInfo> read_info(tavu_shared::ByteView bytes);
// Written as float RGB or RGBA (other layouts converted first) with the library's default compression.
[[nodiscard]] Result<tavu_shared::Bytes> write(const Image& image);

}  // namespace raster::exr
