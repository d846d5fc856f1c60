#include "vostrane/webp/encoder.hpp"

#include <fmt/format.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <limits>

#include "raster/convert.hpp"
#include "tavu_shared/text.hpp"
#include "vostrane/delay.hpp"

namespace vostrane::webp {

namespace {

constexpr std::string_view kFail = "webp encoding fail: ";
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr std::uint64_t kNanosPerMilli = 1'000'000;

std::string_view encoding_error_name(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_OK: return "VP8_ENC_OK";
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "VP8_ENC_ERROR_OUT_OF_MEMORY";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "VP8_ENC_ERROR_NULL_PARAMETER";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "VP8_ENC_ERROR_INVALID_CONFIGURATION";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "VP8_ENC_ERROR_BAD_DIMENSION";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "VP8_ENC_ERROR_PARTITION0_OVERFLOW";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "VP8_ENC_ERROR_PARTITION_OVERFLOW";
    case VP8_ENC_ERROR_BAD_WRITE: return "VP8_ENC_ERROR_BAD_WRITE";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "VP8_ENC_ERROR_FILE_TOO_BIG";
    case VP8_ENC_ERROR_USER_ABORT: return "VP8_ENC_ERROR_USER_ABORT";
    case VP8_ENC_ERROR_LAST: return "VP8_ENC_ERROR_LAST";
  }
  return "VP8_ENC_ERROR_UNKNOWN";
}

Error fail(std::string_view detail) { return Error(fmt::format("{}{}", kFail, detail)); }

// Every libwebp object lives in one of these owners, so that each path releases what it created.
struct PictureOwner {
  WebPPicture picture;
  bool initialised = false;
  PictureOwner() = default;
  PictureOwner(const PictureOwner&) = delete;
  PictureOwner& operator=(const PictureOwner&) = delete;
  ~PictureOwner() {
    if (initialised) WebPPictureFree(&picture);
  }
};

struct MemoryWriterOwner {
  WebPMemoryWriter writer;
  MemoryWriterOwner() { WebPMemoryWriterInit(&writer); }
  MemoryWriterOwner(const MemoryWriterOwner&) = delete;
  MemoryWriterOwner& operator=(const MemoryWriterOwner&) = delete;
  ~MemoryWriterOwner() { WebPFree(writer.mem); }
};

struct DataOwner {
  WebPData data;
  DataOwner() { WebPDataInit(&data); }
  DataOwner(const DataOwner&) = delete;
  DataOwner& operator=(const DataOwner&) = delete;
  ~DataOwner() { WebPDataClear(&data); }
};

struct AnimEncoderDelete {
  void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};

Result<WebPConfig> make_config(const OptimizeOptions& options) {
  WebPConfig config;
  if (!WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, 75.0f, WEBP_ENCODER_ABI_VERSION)) {
    return Error("Can not create webp config");
  }
  config.quality = static_cast<float>(options.quality);
  config.lossless = options.lossless.value_or(false) ? 1 : 0;
  return config;
}

// Fills `owner` with the image as an ARGB picture. False when libwebp refused the import; the picture's
// error_code then says why.
Result<bool> import_picture(PictureOwner& owner, const raster::Image& image) {
  const auto layout = image.layout();
  const bool rgba = layout == raster::PixelLayout::Rgba8;
  if (!rgba && layout != raster::PixelLayout::Rgb8) return fail("\"Unimplemented\"");
  // The importers read width x height pixels of the given stride; refuse anything that could overrun.
  if (image.width() > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4) ||
      image.height() > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      image.u8().size() != image.sample_count()) {
    return fail(encoding_error_name(VP8_ENC_ERROR_BAD_DIMENSION));
  }
  if (!WebPPictureInitInternal(&owner.picture, WEBP_ENCODER_ABI_VERSION)) {
    return fail(encoding_error_name(VP8_ENC_ERROR_INVALID_CONFIGURATION));
  }
  owner.initialised = true;
  auto& picture = owner.picture;
  picture.use_argb = 1;
  picture.width = static_cast<int>(image.width());
  picture.height = static_cast<int>(image.height());
  const int stride = static_cast<int>(image.width()) * (rgba ? 4 : 3);
  return rgba ? WebPPictureImportRGBA(&picture, image.u8().data(), stride) != 0
              : WebPPictureImportRGB(&picture, image.u8().data(), stride) != 0;
}

// libwebp sets no code when its allocation fails during an import.
WebPEncodingError import_error(const WebPPicture& picture) {
  return picture.error_code != VP8_ENC_OK ? picture.error_code : VP8_ENC_ERROR_OUT_OF_MEMORY;
}

// Some of libwebp's failure paths leave the code at VP8_ENC_OK; naming that code would say nothing failed.
std::string failure_text(std::string_view step, WebPEncodingError code) {
  if (code != VP8_ENC_OK) return std::string(encoding_error_name(code));
  return fmt::format("{} failed without an error code (most likely out of memory)", step);
}

Result<Bytes> encode_still(DecodedImage image, const WebPConfig& config) {
  TAVU_TRY_ASSIGN(auto frame, first_frame(std::move(image)));
  frame = raster::to_rgb8_or_rgba8(std::move(frame));

  PictureOwner owner;
  TAVU_TRY_ASSIGN(const bool imported, import_picture(owner, frame));
  if (!imported) return fail(encoding_error_name(import_error(owner.picture)));
  if (!WebPValidateConfig(&config)) return fail(encoding_error_name(VP8_ENC_ERROR_INVALID_CONFIGURATION));

  MemoryWriterOwner writer;
  owner.picture.writer = WebPMemoryWrite;
  owner.picture.custom_ptr = &writer.writer;
  if (!WebPEncode(&config, &owner.picture)) return fail(failure_text("WebPEncode", owner.picture.error_code));
  return Bytes(writer.writer.mem, writer.writer.mem + writer.writer.size);
}

// libwebp takes timestamps in milliseconds as an int.
Result<int> timestamp_millis(std::uint64_t nanos) {
  const std::uint64_t millis = nanos / kNanosPerMilli;
  if (millis > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    return fail("the animation is longer than a WebP animation can be");
  }
  return static_cast<int>(millis);
}

Result<Bytes> encode_animation(DecodedImage image, const WebPConfig& config) {
  WebPAnimEncoderOptions anim_options;
  if (!WebPAnimEncoderOptionsInitInternal(&anim_options, WEBP_MUX_ABI_VERSION)) {
    return fail("WebPAnimEncoderOptions(\"can not initialise the animation encoder options\")");
  }
  // Written into the file as it is assembled: background colour 0 (transparent black), loop forever. The
  // encoding options stay libwebp's defaults.
  anim_options.anim_params.bgcolor = 0;
  anim_options.anim_params.loop_count = 0;
  if (image.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      image.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    return fail(encoding_error_name(VP8_ENC_ERROR_BAD_DIMENSION));
  }
  std::unique_ptr<WebPAnimEncoder, AnimEncoderDelete> encoder(WebPAnimEncoderNewInternal(
      static_cast<int>(image.width), static_cast<int>(image.height), &anim_options, WEBP_MUX_ABI_VERSION));
  if (!encoder) {
    return fail(fmt::format("WebPAnimEncoderNew(\"can not create an animation encoder for a {}x{} canvas\")",
                            image.width, image.height));
  }

  // The running time is kept in nanoseconds and only each timestamp is rounded to milliseconds, so that
  // fractional delays do not drift.
  std::uint64_t elapsed_nanos = 0;
  std::size_t index = 0;
  while (auto item = image.frames->next()) {
    if (!item->ok()) return std::move(*item).error();
    ImageFrame frame = std::move(*item).value();
    TAVU_TRY_ASSIGN(const std::uint64_t duration,
                    delay_in_units(frame.delay_numerator, frame.delay_denominator, kNanosPerSecond));
    TAVU_TRY_ASSIGN(const int timestamp, timestamp_millis(elapsed_nanos));

    const raster::Image pixels = raster::to_rgb8_or_rgba8(std::move(frame.image));
    if (pixels.width() != image.width || pixels.height() != image.height) {
      return fail(fmt::format("frame {} is {}x{}, not the {}x{} canvas", index, pixels.width(), pixels.height(),
                              image.width, image.height));
    }
    PictureOwner owner;
    TAVU_TRY_ASSIGN(const bool imported, import_picture(owner, pixels));
    if (!imported) return fail(fmt::format("WebPEncodingError({})", encoding_error_name(import_error(owner.picture))));
    if (!WebPAnimEncoderAdd(encoder.get(), &owner.picture, timestamp, &config)) {
      if (owner.picture.error_code == VP8_ENC_OK) {
        // The animation encoder keeps its own reason when the picture carries none.
        const char* message = WebPAnimEncoderGetError(encoder.get());
        return fail(fmt::format("WebPAnimEncoderAdd({})",
                                tavu_shared::debug_quote(message != nullptr && *message != '\0' ? message : "failed without a reason")));
      }
      return fail(fmt::format("WebPEncodingError({})", encoding_error_name(owner.picture.error_code)));
    }
    // Durations are at most 2^32 ms each, so the running sum stays far from 2^64 as long as each timestamp
    // fits libwebp's int, which the next call checks.
    elapsed_nanos += duration;
    ++index;
  }

  // Closing at the end time gives the last frame its own duration; without a close libwebp would give it
  // the mean duration of the others. libwebp refuses the close only when the last frame lasts longer than a
  // WebP frame can (2^24 ms or more); that frame then gets the mean as well.
  TAVU_TRY_ASSIGN(const int end_timestamp, timestamp_millis(elapsed_nanos));
  (void)WebPAnimEncoderAdd(encoder.get(), nullptr, end_timestamp, nullptr);

  DataOwner assembled;
  if (!WebPAnimEncoderAssemble(encoder.get(), &assembled.data)) {
    const char* message = WebPAnimEncoderGetError(encoder.get());
    return fail(
        fmt::format("WebPAnimEncoderGetError({})", tavu_shared::debug_quote(message != nullptr ? message : "")));
  }
  // The encoder keeps every encoded frame until the file is assembled: they go before the file is copied, so
  // that the encoded animation is held at most twice.
  encoder.reset();
  return Bytes(assembled.data.bytes, assembled.data.bytes + assembled.data.size);
}

}  // namespace

Result<Bytes> WebpEncoder::encode(DecodedImage image, const OptimizeOptions& options,
                                  const raster::Limits& /*limits*/) const {
  TAVU_TRY_ASSIGN(const WebPConfig config, make_config(options));
  if (!image.frames) return Error("no image frame decoded");
  if (image.animated) return encode_animation(std::move(image), config);
  return encode_still(std::move(image), config);
}

}  // namespace vostrane::webp
