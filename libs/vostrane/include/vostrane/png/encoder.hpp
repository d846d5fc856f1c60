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

struct FrameDelay {
  std::uint16_t numerator = 0;  // seconds, as numerator / denominator
  std::uint16_t denominator = 1;
  friend bool operator==(const FrameDelay&, const FrameDelay&) = default;
};

// A frame's display time (numerator / denominator milliseconds) in the 16-bit seconds fraction of an
// fcTL chunk: exact in lowest terms when it fits, else the continued-fraction approximation with terms of
// at most 65535; anything above 65535 seconds becomes 65535/1. A zero delay (or denominator) gives 0/1.
[[nodiscard]] FrameDelay fctl_delay(std::uint32_t numerator, std::uint32_t denominator);

// The Debug record written once the PNG is complete, before the optimiser runs or is skipped.
void log_start_optimiser();

}  // namespace vostrane::png
