// The two interfaces every codec speaks through. A codec includes this header only; the tables that choose
// a codec by format live apart, in codec_tables.hpp.
#pragma once

#include <string>

#include "raster/image.hpp"
#include "tavu_shared/types.hpp"
#include "vostrane/frames.hpp"

namespace vostrane {

using tavu_shared::types::ImageFormat;
using tavu_shared::types::OptimizeOptions;

// What a file's header tells before any pixel is decoded: the canvas as the decoder gives it, and how it
// is to be turned to show as intended (DecodedImage's fields of the same meaning).
struct ImageHeader {
  tavu_shared::types::Size size;
  raster::Orientation orientation = raster::Orientation::Identity;
  // The frames the file states it holds (1 where it states none), and what its decoder holds while it
  // works, beside the frame it hands out (0 where that is small beside the frame).
  std::uint64_t frame_count = 1;
  std::uint64_t decoding_bytes = 0;
};

// `limits` is what the caller allows one image to allocate; a decoder hands it to every reader it opens.
class FormatDecoder {
 public:
  virtual ~FormatDecoder() = default;
  [[nodiscard]] virtual std::string name() const = 0;
  [[nodiscard]] virtual Result<DecodedImage> decode(ByteView bytes, const raster::Limits& limits) const = 0;
  // The turn `decode` will report in `orientation`, read from the file's metadata alone, without a pixel
  // decoded; as stored when the metadata cannot be read. For a caller that shows the file itself and must
  // know whether it shows the picture as meant. Formats that carry no turn, or whose library turns the
  // picture while decoding, keep this one.
  [[nodiscard]] virtual raster::Orientation read_orientation(ByteView /*bytes*/) const {
    return raster::Orientation::Identity;
  }
};

// `limits` is the same allowance as the decoder's, for what the encoder holds while it works.
class FormatEncoder {
 public:
  virtual ~FormatEncoder() = default;
  [[nodiscard]] virtual std::string name() const = 0;
  [[nodiscard]] virtual Result<Bytes> encode(DecodedImage image, const OptimizeOptions& options,
                                             const raster::Limits& limits) const = 0;
};

}  // namespace vostrane
