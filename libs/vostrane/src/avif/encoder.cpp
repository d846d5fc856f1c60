#include "vostrane/avif/encoder.hpp"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <string_view>

#include "avif/avif_error.hpp"
#include "logging/log.hpp"
#include "raster/convert.hpp"
#include "vostrane/delay.hpp"
#include "vostrane/exif.hpp"
#include "vostrane/memory.hpp"

namespace vostrane::avif {

namespace {

constexpr std::string_view kLogTarget = "vostrane::avif::encoder";
constexpr std::uint64_t kTimescale = 3600;
constexpr int kDefaultSpeed = 6;

struct RwDataOwner {
  avifRWData data = AVIF_DATA_EMPTY;
  RwDataOwner() = default;
  RwDataOwner(const RwDataOwner&) = delete;
  RwDataOwner& operator=(const RwDataOwner&) = delete;
  ~RwDataOwner() { avifRWDataFree(&data); }
};

// libavif takes an Exif payload only when a TIFF header starts somewhere before its last four bytes, and fails
// the whole encoding otherwise.
bool libavif_accepts_exif(const Bytes& exif) {
  constexpr std::uint8_t kBigEndian[4] = {'M', 'M', 0, 42};
  constexpr std::uint8_t kLittleEndian[4] = {'I', 'I', 42, 0};
  for (std::size_t i = 0; i + 4 < exif.size(); ++i) {
    if (std::equal(kBigEndian, kBigEndian + 4, exif.begin() + static_cast<std::ptrdiff_t>(i)) ||
        std::equal(kLittleEndian, kLittleEndian + 4, exif.begin() + static_cast<std::ptrdiff_t>(i))) {
      return true;
    }
  }
  return false;
}

// libavif reports any failure of libaom as a plane that failed to encode; its diagnostics keep libaom's
// reason. Running out of memory there, which an animation's lookahead of whole frames makes likely, ends the
// job as an allocation failure of our own does.
tavu_shared::Status check_encoding(avifResult result, const avifEncoder& encoder) {
  if (result == AVIF_RESULT_OK) return tavu_shared::kOk;
  if (result == AVIF_RESULT_OUT_OF_MEMORY ||
      std::string_view(encoder.diag.error).find("Memory allocation error") != std::string_view::npos) {
    throw std::bad_alloc();
  }
  return check(result);
}

// One frame as a YUV image ready for the encoder.
Result<ImagePtr> make_image(const raster::Image& pixels, bool lossless) {
  const bool alpha = pixels.layout() == raster::PixelLayout::Rgba8;
  ImagePtr image(avifImageCreate(pixels.width(), pixels.height(), 8,
                                 lossless ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420));
  if (!image) return to_error(avif_result_to_error(AVIF_RESULT_OUT_OF_MEMORY));
  if (lossless) {
    image->yuvRange = AVIF_RANGE_FULL;
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;
  }
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.depth = 8;
  rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  // libavif's own conversion: libyuv's rounds differently, and output should not depend on how libavif was built.
  rgb.avoidLibYUV = AVIF_TRUE;
  const std::size_t row_bytes = std::size_t{avifRGBImagePixelSize(&rgb)} * pixels.width();
  if (row_bytes > UINT32_MAX) return to_error(avif_result_to_error(AVIF_RESULT_INVALID_ARGUMENT));
  // libavif only reads the RGB pixels.
  rgb.pixels = const_cast<std::uint8_t*>(pixels.u8().data());  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  rgb.rowBytes = static_cast<std::uint32_t>(row_bytes);
  TAVU_TRY(check(avifImageAllocatePlanes(image.get(), AVIF_PLANES_YUV)));
  TAVU_TRY(check(avifImageRGBToYUV(image.get(), &rgb)));
  return image;
}

}  // namespace

int avif_quantizer(std::uint8_t quality) {
  const int q = std::min<int>(quality, 100);
  return ((100 - q) * 63 + 50) / 100;
}

int avif_max_threads(long online_processors) {
  if (online_processors <= 0) return 1;
  return static_cast<int>(std::min<long>(online_processors, 4));
}

Result<Bytes> AvifEncoder::encode(DecodedImage decoded, const OptimizeOptions& options,
                                  const raster::Limits& limits) const {
  const bool lossless = options.lossless.value_or(false);
  EncoderPtr encoder(avifEncoderCreate());
  if (!encoder) return to_error(avif_result_to_error(AVIF_RESULT_OUT_OF_MEMORY));
  encoder->timescale = kTimescale;
  encoder->maxThreads = avif_max_threads(sysconf(_SC_NPROCESSORS_ONLN));
  encoder->speed = options.speed ? int{*options.speed} : kDefaultSpeed;
  // libavif 0.11 has no quality setting and defaults to quantizer 0 (lossless-sized files); the quality
  // picks the quantizers the way newer libavif derives them.
  const int quantizer = lossless ? 0 : avif_quantizer(options.quality);
  encoder->minQuantizer = quantizer;
  encoder->maxQuantizer = quantizer;
  encoder->minQuantizerAlpha = quantizer;
  encoder->maxQuantizerAlpha = quantizer;

  std::optional<Bytes> exif;
  if (options.preserve_metadata.value_or(true) && decoded.exif) {
    exif = rewrite_exif(*decoded.exif, decoded.width, decoded.height);
    if (exif && !libavif_accepts_exif(*exif)) {
      // Metadata never costs the user the image.
      logging::warn(kLogTarget, "EXIF left out: libavif finds no TIFF header in it");
      exif.reset();
    }
  }

  // A lone frame is encoded as a still: in sequence mode aom keeps a lookahead of 35 frames the size of the
  // image (some 1.7 GB for a 12-megapixel photo), and takes five times as long. So each frame is added only
  // once the next one is known.
  TAVU_TRY_ASSIGN(std::optional<ImageFrame> frame, next_frame(decoded));
  bool first = true;
  while (frame) {
    TAVU_TRY_ASSIGN(std::optional<ImageFrame> following, next_frame(decoded));
    if (first && following) {
      TAVU_TRY(plan_encoder(ImageFormat::Avif, decoded.width, decoded.height, FrameCount::Animation, options, limits));
    }
    const raster::Image pixels = raster::to_rgb8_or_rgba8(std::move(frame->image));
    TAVU_TRY_ASSIGN(const ImagePtr image, make_image(pixels, lossless));
    if (first && exif) avifImageSetMetadataExif(image.get(), exif->data(), exif->size());
    TAVU_TRY_ASSIGN(const std::uint64_t duration,
                    delay_in_units(frame->delay_numerator, frame->delay_denominator, kTimescale));
    const avifAddImageFlags flags = first && !following ? AVIF_ADD_IMAGE_FLAG_SINGLE : AVIF_ADD_IMAGE_FLAG_NONE;
    TAVU_TRY(check_encoding(avifEncoderAddImage(encoder.get(), image.get(), duration, flags), *encoder));
    first = false;
    frame = std::move(following);
  }

  RwDataOwner output;
  TAVU_TRY(check_encoding(avifEncoderFinish(encoder.get(), &output.data), *encoder));
  return Bytes(output.data.data, output.data.data + output.data.size);
}

}  // namespace vostrane::avif
