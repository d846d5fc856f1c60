// PNG input: still images through the raster PNG reader, animated PNG through the raster APNG reader, and
// the EXIF of an eXIf chunk that comes before the image data.
#pragma once

#include "vostrane/codec_interface.hpp"

namespace vostrane::png {

// An animation's frames read the input in place: the bytes must outlive the decoded image.
class PNGDecoder final : public FormatDecoder {
 public:
  [[nodiscard]] std::string name() const override { return "PNGDecoder"; }
  [[nodiscard]] Result<DecodedImage> decode(ByteView bytes, const raster::Limits& limits) const override;
  [[nodiscard]] raster::Orientation read_orientation(ByteView bytes) const override;
};

// A failure to open the animation reader, under a text that says what could not be read.
[[nodiscard]] Error apng_decoder_error(Error error);

}  // namespace vostrane::png
