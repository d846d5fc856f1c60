// Turning libjxl encoder statuses into errors with a fixed description per error kind.
#pragma once

#include <jxl/encode.h>

#include "tavu_shared/result.hpp"

namespace vostrane::jxl {

[[nodiscard]] tavu_shared::Error encoder_creation_error();

// Success passes; JXL_ENC_ERROR becomes the kind JxlEncoderGetError reports; any other status means the
// encoder wanted more output.
[[nodiscard]] tavu_shared::Status check_encoder_status(JxlEncoder* encoder, JxlEncoderStatus status);

}  // namespace vostrane::jxl
