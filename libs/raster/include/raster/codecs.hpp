// Reading and writing whole images in memory, by format. Readers return the layout the file really holds
// and check every allocation against the limits; writers convert to a layout the format accepts.
#pragma once

#include "raster/format.hpp"
#include "raster/image.hpp"
#include "tavu_shared/bytes.hpp"

namespace raster {

// Guesses the format from the signature, then reads. "Unknown image format" when nothing matches.
[[nodiscard]] Result<Image> read_image(tavu_shared::ByteView bytes, const Limits& limits = Limits{});
[[nodiscard]] Result<Image> read_image(tavu_shared::ByteView bytes, Format format, const Limits& limits = Limits{});

// The size from the header only, without decoding pixels.
[[nodiscard]] Result<ImageInfo> read_info(tavu_shared::ByteView bytes, Format format);

// The library's default writer for a format. Unsupported targets fail with
// "The image format {} is not supported".
[[nodiscard]] Result<tavu_shared::Bytes> write_image(const Image& image, Format format);

[[nodiscard]] Error unsupported_format_error(Format format);

}  // namespace raster
