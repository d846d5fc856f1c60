/*
 * Encodes one decoded still as a bare JPEG XL codestream with libjxl. encode plans against the
 * stated size first, takes the first frame as 8-bit RGB or RGBA, and plans again on those pixels
 * to decide whether libjxl's patch search runs. It then sets the frame options, the basic info
 * and, for lossless, sRGB, before adding the frame, closing input and draining the output through
 * the encoder_status helpers.
 */
#include "vostrane/jxl/encoder.hpp"

#include <jxl/encode.h>
#include <jxl/encode_cxx.h>

#include <algorithm>

#include "jxl/encoder_status.hpp"
#include "raster/convert.hpp"
#include "vostrane/jxl/content.hpp"
#include "vostrane/memory.hpp"

namespace vostrane::jxl {

// Maps quality onto libjxl's distance, where lower stays closer to the source. From 30 up the
// mapping is linear: 90 gives 10 × 0.09 + 0.1 = 1.0, 30 gives 6.4, and 100, held at 99, gives
// 0.19. Below 30 a parabola takes over: 0 gives 25, 10 about 15.3 and 29 about 6.5, so the two
// pieces nearly meet.
float jxl_distance(std::uint8_t quality) {
  const float q = static_cast<float>(std::min<std::uint8_t>(quality, 99));
  if (quality >= 30) return (100.0F - q) * 0.09F + 0.1F;
  return q * -1.15F + (0.017666666F * q) * q + 25.0F;
}

Result<Bytes> JxlEncoder::encode(DecodedImage image, const OptimizeOptions& options,
                                 const raster::Limits& limits) const {
  // Too large even for a photo's plan: refused before the frame is pulled.
  TAVU_TRY(plan_encoder(ImageFormat::Jxl, image.width, image.height, FrameCount::Still, options, limits));
  TAVU_TRY_ASSIGN(raster::Image frame, first_frame(std::move(image)));
  const raster::Image pixels = raster::to_rgb8_or_rgba8(std::move(frame));
  // The second plan is made on the converted pixels, and only its jxl_patch_search flag is used
  // below. With content_ set, the plan follows that content; otherwise plan_frame works it out
  // from the pixels.
  TAVU_TRY_ASSIGN(const EncoderPlan plan,
                  content_ ? plan_jxl_encoder(pixels.width(), pixels.height(), *content_, options, limits)
                           : plan_frame(pixels, options, limits));
  const bool alpha = pixels.layout() == raster::PixelLayout::Rgba8;
  const bool lossless = options.lossless.value_or(false);

  // JxlEncoderPtr frees the encoder on every return; the frame settings belong to the encoder and
  // are never freed apart from it.
  JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
  if (!encoder) return encoder_creation_error();
  ::JxlEncoder* enc = encoder.get();
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  if (settings == nullptr) return encoder_creation_error();

  // A bare codestream without the container, matching have_container below.
  TAVU_TRY(check_encoder_status(enc, JxlEncoderUseContainer(enc, JXL_FALSE)));
  if (lossless) TAVU_TRY(check_encoder_status(enc, JxlEncoderSetFrameLossless(settings, JXL_TRUE)));
  TAVU_TRY(check_encoder_status(enc, JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 7)));
  // Only lossy frames go through jxl_distance; lossless ones are given 1.0 here.
  TAVU_TRY(check_encoder_status(
      enc, JxlEncoderSetFrameDistance(settings, lossless ? 1.0F : jxl_distance(options.quality))));
  TAVU_TRY(check_encoder_status(
      enc, JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_DECODING_SPEED, 0)));
  if (!plan.jxl_patch_search) {
    // A photo encodes to the same bytes without the search, in less than half the memory; text and flat
    // graphics too large for the search grow without it.
    TAVU_TRY(check_encoder_status(enc, JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_PATCHES, 0)));
  }

  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.have_container = JXL_FALSE;
  info.xsize = pixels.width();
  info.ysize = pixels.height();
  info.bits_per_sample = 8;
  info.exponent_bits_per_sample = 0;
  // Lossless keeps the samples in their own colour space, which is why sRGB is named below; lossy
  // lets libjxl convert to its internal one.
  info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
  info.num_extra_channels = alpha ? 1 : 0;
  info.alpha_bits = alpha ? 8 : 0;
  info.alpha_exponent_bits = 0;
  TAVU_TRY(check_encoder_status(enc, JxlEncoderSetBasicInfo(enc, &info)));
  if (lossless) {
    // Keeping the original profile needs that profile named; without it libjxl refuses the frame. Our
    // 8-bit samples are sRGB.
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
    TAVU_TRY(check_encoder_status(enc, JxlEncoderSetColorEncoding(enc, &colour)));
  }

  // The 3 or 4 channels follow the layout, and alignment 0 means packed rows, so the sample span
  // is the whole frame.
  const JxlPixelFormat format{alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  const auto samples = pixels.u8();
  TAVU_TRY(check_encoder_status(enc, JxlEncoderAddImageFrame(settings, &format, samples.data(), samples.size())));
  // Input must be closed before the output is drained, so that libjxl writes the complete
  // codestream.
  JxlEncoderCloseInput(enc);
  return read_encoder_output(enc);
}

}  // namespace vostrane::jxl
