// libavif's result codes as our errors: "code: libavif's text", for example "3: No content".
#pragma once

#include <avif/avif.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tavu_shared/result.hpp"

namespace vostrane::avif {

struct AvifError {
  std::int32_t code = 0;
  std::string message;
};

[[nodiscard]] AvifError avif_result_to_error(avifResult code);
[[nodiscard]] tavu_shared::Error to_error(const AvifError& error);

// Success passes; any other result becomes its error.
[[nodiscard]] tavu_shared::Status check(avifResult result);

struct DecoderDestroy {
  void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
struct EncoderDestroy {
  void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};
struct ImageDestroy {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};
using DecoderPtr = std::unique_ptr<avifDecoder, DecoderDestroy>;
using EncoderPtr = std::unique_ptr<avifEncoder, EncoderDestroy>;
using ImagePtr = std::unique_ptr<avifImage, ImageDestroy>;

}  // namespace vostrane::avif
