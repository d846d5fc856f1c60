// Recognition of an image's format from the bytes of the whole file, never from its name.
#pragma once

#include <optional>

#include "raster/format.hpp"
#include "tavu_shared/bytes.hpp"
#include "tavu_shared/types.hpp"

namespace vostrane {

// The format of a file's content, or none. Four tests in a fixed order, the first match decides: the raster
// library's signature table, libjxl's signature check, the AVIF brands, libheif's file-type check.
// Examines only the header; no state, no logging.
[[nodiscard]] std::optional<tavu_shared::types::ImageFormat> detect_format(tavu_shared::ByteView bytes);

// The raster library's counterpart of a format, both ways; none where one side has no such format (the
// raster library has no HEIC or JPEG XL, the app has no PCX).
[[nodiscard]] std::optional<raster::Format> raster_format(tavu_shared::types::ImageFormat format);
[[nodiscard]] std::optional<tavu_shared::types::ImageFormat> image_format(raster::Format format);

}  // namespace vostrane
