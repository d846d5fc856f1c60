// DirectDraw surfaces (read only): the top mipmap of BC1, BC2, BC3 or uncompressed 32-bit images into Rgba8.
#pragma once

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::dds {

[[nodiscard]] Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits = Limits{});
[[nodiscard]] Result<ImageInfo> read_info(tavu_shared::ByteView bytes);

}  // namespace raster::dds
