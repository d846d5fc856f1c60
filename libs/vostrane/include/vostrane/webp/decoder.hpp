// WebP input: still images and animations, with the EXIF chunk of the RIFF container.
#pragma once

#include "vostrane/codec_interface.hpp"

namespace vostrane::webp {

// An animation's frames read the input in place: the bytes must outlive the decoded image.
class WebpDecoder final : public FormatDecoder {
 public:
  [[nodiscard]] std::string name() const override { return "WebpDecoder"; }
  [[nodiscard]] Result<DecodedImage> decode(ByteView bytes, const raster::Limits& limits) const override;
  [[nodiscard]] raster::Orientation read_orientation(ByteView bytes) const override;
};

// The data of the first "EXIF" chunk of a WebP RIFF container, as stored (not normalised); none when the
// input is no RIFF WebP or the chunk list ends, or turns malformed, before such a chunk.
[[nodiscard]] std::optional<ByteView> find_exif_chunk(ByteView bytes);

}  // namespace vostrane::webp
