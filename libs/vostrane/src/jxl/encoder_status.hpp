// What every libjxl encoding shares: statuses turned into errors with a fixed description per error kind, and
// the output drained into one buffer.
#pragma once

#include <jxl/encode.h>

#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"

namespace vostrane::jxl {

[[nodiscard]] tavu_shared::Error encoder_creation_error();

// The error of a kind JxlEncoderGetError reports, one text per kind; a kind libjxl does not define (or "no
// error" after a failed call) says so with its number.
[[nodiscard]] tavu_shared::Error encoder_error(JxlEncoderError kind);

// Success passes; JXL_ENC_ERROR becomes the kind JxlEncoderGetError reports; any other status means the
// encoder wanted more output.
[[nodiscard]] tavu_shared::Status check_encoder_status(::JxlEncoder* encoder, JxlEncoderStatus status);

// Everything the encoder writes once its input is closed: into a 512 KiB buffer, doubled while libjxl asks
// for more room, cut to the bytes written.
[[nodiscard]] tavu_shared::Result<tavu_shared::Bytes> read_encoder_output(::JxlEncoder* encoder);

}  // namespace vostrane::jxl
