// PNG output: one frame gives a PNG, two or more an animated PNG whose later frames carry only the
// rectangle that changed since the frame before. Pixels are 8-bit truecolour or, with `indexed`, indices
// into one shared palette; EXIF goes into an eXIf chunk. Unless `fastest`, the lossless optimiser then
// rewrites the file.
#pragma once

#include <cstdint>

#include "vostrane/codec_interface.hpp"

namespace vostrane::png {

// Reads `indexed`, `quality` (palette output only), `preserve_metadata` and `fastest`.
class PNGEncoder final : public FormatEncoder {
 public:
  [[nodiscard]] std::string name() const override { return "PNGEncoder"; }
  [[nodiscard]] Result<Bytes> encode(DecodedImage image, const OptimizeOptions& options,
                                     const raster::Limits& limits) const override;
};

// The Debug record written once the PNG is complete, before the optimiser runs or is skipped.
void log_start_optimiser();

}  // namespace vostrane::png
