// Windows bitmaps: every common header version, bit depth and compression read into Rgb8 or Rgba8;
// written as 8-bit grey-palette (grey), 24-bit (colour) or 32-bit with a V4 header carrying the alpha mask.
#pragma once

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::bmp {

[[nodiscard]] Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits = Limits{});
[[nodiscard]] Result<ImageInfo> read_info(tavu_shared::ByteView bytes);

// Images with alpha as 32-bit BGRA with a V4 header, grey as 8-bit indices into a grey palette, colour as
// 24-bit; other sample depths are converted to 8 bits first.
[[nodiscard]] Result<tavu_shared::Bytes> write(const Image& image);

}  // namespace raster::bmp
