// Lossless recompression of a JPEG into a JPEG XL container that keeps what is needed to rebuild the
// original JPEG bit for bit. No pixels are decoded.
#pragma once

#include <cstdint>

#include "raster/orient.hpp"
#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"

namespace vostrane::jxl {

// `width` x `height` is the JPEG's frame as its header states it. The coefficients cannot be turned, so the
// JPEG's EXIF `orientation` goes into JPEG XL's own orientation field, the one its viewers follow.
[[nodiscard]] tavu_shared::Result<tavu_shared::Bytes> recompress_jpeg(tavu_shared::ByteView jpeg, std::uint32_t width,
                                                                      std::uint32_t height,
                                                                      raster::Orientation orientation);

}  // namespace vostrane::jxl
