// HEIC output: the first frame as one HEVC-coded image through libheif and x265, lossless or at the
// quality, with the input's EXIF rewritten for the output size unless metadata is dropped.
#pragma once

#include "vostrane/codec_interface.hpp"

namespace vostrane::heif {

// Reads `quality` (already on the HEIC scale, 0-100), `lossless` and `preserve_metadata`.
class HeifEncoder final : public FormatEncoder {
 public:
  [[nodiscard]] std::string name() const override { return "HeifEncoder"; }
  [[nodiscard]] Result<Bytes> encode(DecodedImage image, const OptimizeOptions& options,
                                     const raster::Limits& limits) const override;
};

}  // namespace vostrane::heif
