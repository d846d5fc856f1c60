// TIFF reading and writing through libtiff, entirely in memory. The reader takes the first page in the
// layout closest to what the file holds; the writer stores the image uncompressed in its own layout.
#pragma once

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::tiff {

// Grey, grey+alpha, RGB and RGBA at 8 or 16 bits per sample (1-, 2- and 4-bit grey widened to 8 bits,
// palettes expanded to RGB), and 32-bit float colour. Associated (premultiplied) alpha is divided out so
// every layout carries straight alpha. Photometrics such as YCbCr, CMYK or CIELab go through libtiff's
// RGBA conversion and come back as Rgba8.
[[nodiscard]] Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits);
[[nodiscard]] Result<ImageInfo> read_info(tavu_shared::ByteView bytes);
// Every layout is written as it stands (float grey does not exist, so there is nothing to convert).
[[nodiscard]] Result<tavu_shared::Bytes> write(const Image& image);

}  // namespace raster::tiff
