// JPEG output through mozjpeg with its default (maximum-compression) profile: the first frame only,
// transparency flattened onto white, and the input's EXIF, rewritten for the output size, in an APP1 segment.
#pragma once

#include "raster/image.hpp"
#include "vostrane/codec_interface.hpp"

namespace vostrane::jpeg {

// Reads `quality` (already on the JPEG scale, 0-100) and `preserve_metadata`; every other option is ignored.
class JpegEncoder final : public FormatEncoder {
 public:
  [[nodiscard]] std::string name() const override { return "JpegEncoder"; }
  [[nodiscard]] Result<Bytes> encode(DecodedImage image, const OptimizeOptions& options,
                                     const raster::Limits& limits) const override;
};

// An 8-bit RGBA image composited onto white: c becomes 255 - floor((255 - c) x A / 255); alpha is dropped.
// Images of other layouts are converted to 8-bit RGBA first.
[[nodiscard]] raster::Image rgba_to_rgb_on_white(const raster::Image& image);

}  // namespace vostrane::jpeg
