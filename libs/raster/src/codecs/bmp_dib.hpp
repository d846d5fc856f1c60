// The device-independent bitmap shared by BMP files and ICO entries: an ICO entry is a DIB without the file
// header whose height counts the colour image and the 1-bit AND mask under it.
#pragma once

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::bmp::detail {

// Reads a DIB starting at its info header. For icons the height is halved and the AND mask becomes alpha
// when the colour image carries none.
[[nodiscard]] Result<Image> read_dib(tavu_shared::ByteView dib, const Limits& limits, bool icon);
[[nodiscard]] Result<ImageInfo> read_dib_info(tavu_shared::ByteView dib, bool icon);

// An icon's DIB for an Rgba8 image: 32-bit BGRA, bottom-up, followed by the AND mask.
[[nodiscard]] tavu_shared::Bytes write_icon_dib(const Image& rgba8);

}  // namespace raster::bmp::detail
