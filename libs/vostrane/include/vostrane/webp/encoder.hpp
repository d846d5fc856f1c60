// WebP output: still images through libwebp's picture encoder, animations through its animation encoder
// and mux. No metadata is written.
#pragma once

#include "vostrane/codec_interface.hpp"

namespace vostrane::webp {

// Reads `quality` (already on libwebp's 0-100 scale) and `lossless`; every other option is ignored.
class WebpEncoder final : public FormatEncoder {
 public:
  [[nodiscard]] std::string name() const override { return "WebpEncoder"; }
  [[nodiscard]] Result<Bytes> encode(DecodedImage image, const OptimizeOptions& options,
                                     const raster::Limits& limits) const override;
};

}  // namespace vostrane::webp
