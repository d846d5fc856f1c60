// JPEG XL output: the first frame as a bare codestream at effort 7, lossless or at a distance derived from
// the quality. No metadata is written.
#pragma once

#include "vostrane/codec_interface.hpp"

namespace vostrane::jxl {

// Reads `quality` (already on the JPEG XL scale, 0-100) and `lossless`; every other option is ignored.
class JxlEncoder final : public FormatEncoder {
 public:
  [[nodiscard]] std::string name() const override { return "JxlEncoder"; }
  [[nodiscard]] Result<Bytes> encode(DecodedImage image, const OptimizeOptions& options,
                                     const raster::Limits& limits) const override;
};

// The Butteraugli distance for a quality, in single precision: a straight line from 0.19 at 99 and above to
// 6.4 at 30, then a parabola up to 25 at 0.
[[nodiscard]] float jxl_distance(std::uint8_t quality);

}  // namespace vostrane::jxl
