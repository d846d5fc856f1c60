// HEIC input: the primary image of the file, decoded by libheif (transformations such as irot applied) into
// one 8-bit RGBA frame, with the file's Exif block.
#pragma once

#include "vostrane/codec_interface.hpp"

namespace vostrane::heif {

// An image whose RGBA pixels would exceed `limits` is refused before any pixel is decoded.
class HeifDecoder final : public FormatDecoder {
 public:
  [[nodiscard]] std::string name() const override { return "HeifDecoder"; }
  [[nodiscard]] Result<DecodedImage> decode(ByteView bytes, const raster::Limits& limits) const override;
};

}  // namespace vostrane::heif
