// QOI ("Quite OK Image") reading and writing through qoi.h: 8-bit RGB or RGBA only.
#pragma once

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::qoi {

// Rgb8 or Rgba8, as the header's channel count says.
[[nodiscard]] Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits);
[[nodiscard]] Result<ImageInfo> read_info(tavu_shared::ByteView bytes);
// Layouts with alpha are written as Rgba8, the others as Rgb8.
[[nodiscard]] Result<tavu_shared::Bytes> write(const Image& image);

}  // namespace raster::qoi
