// JPEG reading and writing on mozjpeg. Reading gives L8 for grey files and Rgb8 for everything else (CMYK and
// YCCK files are converted to RGB); writing uses quality 75 and the library's default profile (progressive,
// optimised Huffman tables), grey layouts as a grey JPEG and all others as RGB with alpha dropped.
#pragma once

#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster::jpeg {

inline constexpr int kQuality = 75;

[[nodiscard]] Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits = Limits{});
[[nodiscard]] Result<ImageInfo> read_info(tavu_shared::ByteView bytes);
[[nodiscard]] Result<tavu_shared::Bytes> write(const Image& image);

}  // namespace raster::jpeg
