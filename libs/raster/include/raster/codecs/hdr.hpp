// Radiance RGBE images: flat, run-length encoded and old-style scanlines read into Rgb32F;
// written with run-length encoded scanlines.
#pragma once

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::hdr {

[[nodiscard]] Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits = Limits{});
[[nodiscard]] Result<ImageInfo> read_info(tavu_shared::ByteView bytes);

// Other layouts are converted to Rgb32F first.
[[nodiscard]] Result<tavu_shared::Bytes> write(const Image& image);

}  // namespace raster::hdr
