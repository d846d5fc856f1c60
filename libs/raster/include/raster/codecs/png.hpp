// Still PNG reading and writing on libpng. Reading expands palette images, grey below 8 bits and tRNS
// transparency, so every file gives grey, grey and alpha, RGB or RGBA at 8 or 16 bits as the file holds them
// (16-bit samples in native byte order). Writing uses libpng's defaults: zlib's default level and adaptive
// filtering; float layouts are written as 16-bit.
#pragma once

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::png {

[[nodiscard]] Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits = Limits{});
[[nodiscard]] Result<ImageInfo> read_info(tavu_shared::ByteView bytes);
[[nodiscard]] Result<tavu_shared::Bytes> write(const Image& image);

}  // namespace raster::png
