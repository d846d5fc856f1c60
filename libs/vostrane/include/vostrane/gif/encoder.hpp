// GIF output: every frame, a still image's one included, becomes a frame of a looping GIF89a animation
// with its own palette. No metadata is written.
#pragma once

#include "vostrane/codec_interface.hpp"

namespace vostrane::gif {

// No option changes the output; frames are taken as they come, already resized.
class GifEncoder final : public FormatEncoder {
 public:
  [[nodiscard]] std::string name() const override { return "GifEncoder"; }
  [[nodiscard]] Result<Bytes> encode(DecodedImage image, const OptimizeOptions& options,
                                     const raster::Limits& limits) const override;
};

}  // namespace vostrane::gif
