// The generic codec: every format without a codec of its own is read and written through the raster
// library. The decoder also finds the EXIF block of a JPEG's APP1 segment.
#pragma once

#include <optional>

#include "vostrane/codec_interface.hpp"

namespace vostrane::generic {

class GenericDecoder final : public FormatDecoder {
 public:
  [[nodiscard]] std::string name() const override { return "GenericDecoder"; }
  [[nodiscard]] Result<DecodedImage> decode(ByteView bytes, const raster::Limits& limits) const override;
  [[nodiscard]] raster::Orientation read_orientation(ByteView bytes) const override;
};

class GenericEncoder final : public FormatEncoder {
 public:
  explicit GenericEncoder(ImageFormat format) : format_(format) {}
  [[nodiscard]] std::string name() const override;
  [[nodiscard]] Result<Bytes> encode(DecodedImage image, const OptimizeOptions& options,
                                     const raster::Limits& limits) const override;

 private:
  ImageFormat format_;
};

// The EXIF data of the first APP1 segment before the scan that holds any, normalised; none otherwise.
[[nodiscard]] std::optional<Bytes> find_jpeg_exif(ByteView jpeg);

}  // namespace vostrane::generic
