// Windows icons: the largest image of the directory is read (BMP or PNG entry); written as a
// single-entry icon holding a 32-bit BMP image.
#pragma once

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::ico {

[[nodiscard]] Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits = Limits{});
[[nodiscard]] Result<ImageInfo> read_info(tavu_shared::ByteView bytes);

// Fails for images over 256x256.
[[nodiscard]] Result<tavu_shared::Bytes> write(const Image& image);

}  // namespace raster::ico
