#include "jxl/recompress.hpp"

#include <jxl/encode_cxx.h>

#include "jxl/encoder_status.hpp"

namespace vostrane::jxl {

using tavu_shared::Bytes;
using tavu_shared::Result;

Result<Bytes> recompress_jpeg(tavu_shared::ByteView jpeg) {
  JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
  if (!encoder) return encoder_creation_error();
  JxlEncoder* enc = encoder.get();
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  if (settings == nullptr) return encoder_creation_error();

  TAVU_TRY(check_encoder_status(enc, JxlEncoderUseContainer(enc, JXL_TRUE)));
  TAVU_TRY(check_encoder_status(enc, JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 7)));
  TAVU_TRY(check_encoder_status(enc, JxlEncoderSetFrameDistance(settings, 1.0F)));
  TAVU_TRY(check_encoder_status(
      enc, JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_DECODING_SPEED, 0)));
  TAVU_TRY(check_encoder_status(enc, JxlEncoderStoreJPEGMetadata(enc, JXL_TRUE)));
  TAVU_TRY(check_encoder_status(enc, JxlEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size())));
  JxlEncoderCloseInput(enc);

  Bytes output(524288);
  std::size_t written = 0;
  while (true) {
    std::uint8_t* next = output.data() + written;
    std::size_t available = output.size() - written;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &available);
    written = static_cast<std::size_t>(next - output.data());
    if (status == JXL_ENC_NEED_MORE_OUTPUT) {
      output.resize(output.size() * 2);
      continue;
    }
    TAVU_TRY(check_encoder_status(enc, status));
    break;
  }
  output.resize(written);
  return output;
}

}  // namespace vostrane::jxl
