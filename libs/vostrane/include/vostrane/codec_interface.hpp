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

// `limits` is what the caller allows one image to allocate; a decoder hands it to every reader it opens.
class FormatDecoder {
 public:
  virtual ~FormatDecoder() = default;
  [[nodiscard]] virtual std::string name() const = 0;
  [[nodiscard]] virtual Result<DecodedImage> decode(ByteView bytes, const raster::Limits& limits) const = 0;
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
