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

// As check, with libavif's diagnostic of the failure (when it left one) after the text, so that the error
// says why, for example "9: BMFF parsing failed: Box[ispe] ...".
[[nodiscard]] tavu_shared::Status check(avifResult result, const avifDiagnostics& diag);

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
