// The tables that pick a codec by format. Only the pipeline needs them; codecs include codec_interface.hpp.
#pragma once

#include <memory>

#include "vostrane/codec_interface.hpp"

namespace vostrane {

// The decoder for a recognised input format, and the encoder for a target format.
[[nodiscard]] std::unique_ptr<FormatDecoder> decoder_for(ImageFormat format);
[[nodiscard]] std::unique_ptr<FormatEncoder> encoder_for(ImageFormat format);

}  // namespace vostrane
