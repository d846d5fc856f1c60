// The two interfaces every codec speaks through, and the tables that pick a codec by format.
#pragma once

#include <memory>
#include <string>

#include "tavu_shared/types.hpp"
#include "vostrane/frames.hpp"

namespace vostrane {

using tavu_shared::types::ImageFormat;
using tavu_shared::types::OptimizeOptions;

class FormatDecoder {
 public:
  virtual ~FormatDecoder() = default;
  [[nodiscard]] virtual std::string name() const = 0;
  [[nodiscard]] virtual Result<DecodedImage> decode(ByteView bytes) const = 0;
};

class FormatEncoder {
 public:
  virtual ~FormatEncoder() = default;
  [[nodiscard]] virtual std::string name() const = 0;
  [[nodiscard]] virtual Result<Bytes> encode(DecodedImage image, const OptimizeOptions& options) const = 0;
};

// The decoder for a recognised input format, and the encoder for a target format.
[[nodiscard]] std::unique_ptr<FormatDecoder> decoder_for(ImageFormat format);
[[nodiscard]] std::unique_ptr<FormatEncoder> encoder_for(ImageFormat format);

}  // namespace vostrane
