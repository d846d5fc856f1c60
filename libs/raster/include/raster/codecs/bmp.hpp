// Windows bitmaps: every common header version, bit depth and compression read into Rgb8 or Rgba8;
// written as 24-bit (Rgb8, grey), or 32-bit with a V4 header carrying the alpha mask (images with alpha).
#pragma once

#include "raster/codecs.hpp"
#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::bmp {

[[nodiscard]] Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits = Limits{});
[[nodiscard]] Result<ImageInfo> read_info(tavu_shared::ByteView bytes);

// Rgb8 and grey as 24-bit, images with alpha as 32-bit BGRA with a V4 header.
[[nodiscard]] Result<tavu_shared::Bytes> write(const Image& image);

}  // namespace raster::bmp
