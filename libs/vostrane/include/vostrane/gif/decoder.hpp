// GIF input: every GIF, a single frame included, is presented as an animation of full-screen RGBA frames.
#pragma once

#include "vostrane/codec_interface.hpp"

namespace vostrane::gif {

// The frames read the input in place: the bytes must outlive the decoded image.
class GifDecoder final : public FormatDecoder {
 public:
  [[nodiscard]] std::string name() const override { return "GifDecoder"; }
  [[nodiscard]] Result<DecodedImage> decode(ByteView bytes, const raster::Limits& limits) const override;
};

}  // namespace vostrane::gif
