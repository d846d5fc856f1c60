/*
 * Turns libjxl encoder statuses and error kinds into tavu_shared errors, and drains a finished
 * encoder's output into one byte buffer. The pixel encoder and the JPEG recompression both call
 * check_encoder_status after each setup call and read_encoder_output once their input is closed.
 */
#include "jxl/encoder_status.hpp"

#include <fmt/format.h>

namespace vostrane::jxl {

using tavu_shared::Error;

Error encoder_creation_error() { return Error("JPEG XL encoder could not be created"); }

Error encoder_error(JxlEncoderError kind) {
  switch (kind) {
    case JXL_ENC_ERR_GENERIC: return Error("JPEG XL encoder failed");
    case JXL_ENC_ERR_OOM: return Error("JPEG XL encoder ran out of memory");
    case JXL_ENC_ERR_JBRD: return Error("JPEG XL encoder could not represent the JPEG reconstruction data");
    case JXL_ENC_ERR_BAD_INPUT: return Error("JPEG XL encoder was given bad input");
    case JXL_ENC_ERR_NOT_SUPPORTED: return Error("JPEG XL encoder does not support this input");
    case JXL_ENC_ERR_API_USAGE: return Error("JPEG XL encoder was used incorrectly");
    // JXL_ENC_ERR_OK is not a failure kind, so it falls through to the numbered message, as 0.
    case JXL_ENC_ERR_OK: break;
  }
  return Error(fmt::format("JPEG XL encoder failed with an error of unknown kind {}", static_cast<int>(kind)));
}

tavu_shared::Status check_encoder_status(::JxlEncoder* encoder, JxlEncoderStatus status) {
  if (status == JXL_ENC_SUCCESS) return tavu_shared::kOk;
  if (status != JXL_ENC_ERROR) return Error("JPEG XL encoder needs more output");
  return encoder_error(JxlEncoderGetError(encoder));
}

tavu_shared::Result<tavu_shared::Bytes> read_encoder_output(::JxlEncoder* encoder) {
  // Starts at 512 KiB; each request for more room doubles it, to 1 MiB, 2 MiB and so on.
  tavu_shared::Bytes output(524288);
  std::size_t written = 0;
  while (true) {
    // The write position is rebuilt from output.data() each round, because the resize below may
    // move the buffer. libjxl advances next past what it wrote, so next minus data counts every
    // byte written so far.
    std::uint8_t* next = output.data() + written;
    std::size_t available = output.size() - written;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &available);
    written = static_cast<std::size_t>(next - output.data());
    if (status == JXL_ENC_NEED_MORE_OUTPUT) {
      output.resize(output.size() * 2);
      continue;
    }
    // Any status but NEED_MORE_OUTPUT ends the loop: success goes on to the trim, while an error
    // returns and drops what was written.
    TAVU_TRY(check_encoder_status(encoder, status));
    break;
  }
  output.resize(written);
  return output;
}

}  // namespace vostrane::jxl
