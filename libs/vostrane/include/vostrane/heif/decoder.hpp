// HEIC input: the primary image of the file, decoded by libheif (transformations such as irot applied) into
// one 8-bit RGBA frame, with the file's Exif block.
#pragma once

#include "vostrane/codec_interface.hpp"

namespace vostrane::heif {

// The size the primary image decodes to, read from the file's boxes without decoding any pixel; the limit
// error when its RGBA pixels would exceed `limits`, libheif's error when the file cannot be parsed.
[[nodiscard]] Result<tavu_shared::types::Size> read_header_size(ByteView bytes, const raster::Limits& limits);

// An image whose RGBA pixels would exceed `limits` is refused before any pixel is decoded.
class HeifDecoder final : public FormatDecoder {
 public:
  [[nodiscard]] std::string name() const override { return "HeifDecoder"; }
  [[nodiscard]] Result<DecodedImage> decode(ByteView bytes, const raster::Limits& limits) const override;
};

}  // namespace vostrane::heif
