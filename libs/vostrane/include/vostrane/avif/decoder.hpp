// AVIF input: still images and image sequences through libavif, decoded lazily, one image per step of the
// frame sequence, into 8-bit RGBA frames with their display times.
#pragma once

#include "vostrane/codec_interface.hpp"

namespace vostrane::avif {

// The size and orientation of the image, and for a sequence its frame count and the pictures its decoder
// keeps, from the container alone; the errors decode gives for a file whose container is unreadable or whose
// image (a sequence's with those pictures) exceeds `limits`.
[[nodiscard]] Result<ImageHeader> read_header(ByteView bytes, const raster::Limits& limits);

// The frames read the input in place: the bytes must outlive the decoded image. An image whose RGBA pixels
// would exceed `limits` is refused before it is decoded.
class AvifDecoder final : public FormatDecoder {
 public:
  [[nodiscard]] std::string name() const override { return "AvifDecoder"; }
  [[nodiscard]] Result<DecodedImage> decode(ByteView bytes, const raster::Limits& limits) const override;
  // Parses the container only: irot and imir.
  [[nodiscard]] raster::Orientation read_orientation(ByteView bytes) const override;
};

}  // namespace vostrane::avif
