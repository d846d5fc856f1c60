// Farbfeld: a 16-byte header and 16-bit big-endian RGBA samples, read and written as Rgba16.
#pragma once

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::farbfeld {

[[nodiscard]] Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits = Limits{});
[[nodiscard]] Result<ImageInfo> read_info(tavu_shared::ByteView bytes);

// Other layouts are converted to Rgba16 first.
[[nodiscard]] Result<tavu_shared::Bytes> write(const Image& image);

}  // namespace raster::farbfeld
