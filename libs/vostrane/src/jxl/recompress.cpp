/*
 * Repacks a JPEG's stored data into a JPEG XL file through libjxl without decoding pixels, keeping
 * what rebuilds the original and carrying the caller's EXIF orientation into the basic info. The
 * steps follow libjxl's order: encoder options, the request to store JPEG metadata, basic info,
 * the JPEG frame, closing input and then draining the output.
 */
#include "jxl/recompress.hpp"

#include <jxl/encode_cxx.h>

#include "jxl/encoder_status.hpp"

namespace vostrane::jxl {

using tavu_shared::Bytes;
using tavu_shared::Result;

Result<Bytes> recompress_jpeg(tavu_shared::ByteView jpeg, std::uint32_t width, std::uint32_t height,
                              raster::Orientation orientation) {
  JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
  if (!encoder) return encoder_creation_error();
  JxlEncoder* enc = encoder.get();
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  if (settings == nullptr) return encoder_creation_error();

  // Unlike the pixel encoder's bare codestream, this output uses the container, which holds the
  // JPEG reconstruction data in a box of its own.
  TAVU_TRY(check_encoder_status(enc, JxlEncoderUseContainer(enc, JXL_TRUE)));
  TAVU_TRY(check_encoder_status(enc, JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 7)));
  TAVU_TRY(check_encoder_status(enc, JxlEncoderSetFrameDistance(settings, 1.0F)));
  TAVU_TRY(check_encoder_status(
      enc, JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_DECODING_SPEED, 0)));
  // Set before the frame is added, so that the data for rebuilding the JPEG is kept.
  TAVU_TRY(check_encoder_status(enc, JxlEncoderStoreJPEGMetadata(enc, JXL_TRUE)));
  // What libjxl would set from the JPEG itself, but for the orientation, which it does not take from EXIF.
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = width;
  info.ysize = height;
  info.uses_original_profile = JXL_TRUE;
  // The cast relies on raster::Orientation using EXIF's numbering from 1 to 8, as JxlOrientation
  // does.
  info.orientation = static_cast<JxlOrientation>(orientation);
  TAVU_TRY(check_encoder_status(enc, JxlEncoderSetBasicInfo(enc, &info)));
  // Input that libjxl cannot read as a JPEG fails here, and the error kind it reports becomes the
  // returned error.
  TAVU_TRY(check_encoder_status(enc, JxlEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size())));
  JxlEncoderCloseInput(enc);

  return read_encoder_output(enc);
}

}  // namespace vostrane::jxl
