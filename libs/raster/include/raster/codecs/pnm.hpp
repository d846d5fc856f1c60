// Netpbm images: P1-P6 (ASCII and binary) and P7 (PAM) read at 8 or 16 bits; written as P5, P6 or P7
// according to the pixel layout.
#pragma once

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::pnm {

[[nodiscard]] Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits = Limits{});
[[nodiscard]] Result<ImageInfo> read_info(tavu_shared::ByteView bytes);

// L8/L16 as P5, Rgb8/Rgb16 as P6, grey or colour with alpha as P7; floats become 16-bit.
[[nodiscard]] Result<tavu_shared::Bytes> write(const Image& image);

}  // namespace raster::pnm
