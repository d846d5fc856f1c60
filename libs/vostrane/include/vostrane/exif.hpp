// EXIF blocks as decoders find them and encoders write them: reduced to the bare TIFF-layout block.
#pragma once

#include <optional>

#include "tavu_shared/bytes.hpp"

namespace vostrane {

// The TIFF-layout part of an EXIF candidate ("Exif\0\0" prefix, bare TIFF header, or a 4-byte offset
// before it), copied; none when it is not recognised.
[[nodiscard]] std::optional<tavu_shared::Bytes> normalize_exif(tavu_shared::ByteView data);

}  // namespace vostrane
