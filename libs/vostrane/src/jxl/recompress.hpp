// Lossless recompression of a JPEG into a JPEG XL container that keeps what is needed to rebuild the
// original JPEG bit for bit. No pixels are decoded.
#pragma once

#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"

namespace vostrane::jxl {

[[nodiscard]] tavu_shared::Result<tavu_shared::Bytes> recompress_jpeg(tavu_shared::ByteView jpeg);

}  // namespace vostrane::jxl
