// AVIF output through libavif and aom: every frame, timed in units of 1/3600 s, lossless (4:4:4, identity
// matrix, quantizer 0) or 4:2:0 at the quality, with the input's EXIF on the first frame.
#pragma once

#include "vostrane/codec_interface.hpp"

namespace vostrane::avif {

// Reads `quality` (already on the AVIF scale, 0-100), `lossless`, `preserve_metadata` and `speed`.
class AvifEncoder final : public FormatEncoder {
 public:
  [[nodiscard]] std::string name() const override { return "AvifEncoder"; }
  [[nodiscard]] Result<Bytes> encode(DecodedImage image, const OptimizeOptions& options,
                                     const raster::Limits& limits) const override;
};

// The AV1 quantizer (0 best to 63 worst) for a quality (0 to 100): ((100 - quality) x 63 + 50) / 100.
[[nodiscard]] int avif_quantizer(std::uint8_t quality);

// How many threads libavif may start: the online processors, at most 4; 1 when they cannot be counted.
[[nodiscard]] int avif_max_threads(long online_processors);

}  // namespace vostrane::avif
