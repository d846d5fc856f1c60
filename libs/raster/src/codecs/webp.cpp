// WebP through libwebp: still decoding into our own buffers, the simple lossless encoder, and animation
// frames composed by libwebpdemux's animation decoder.
#include "raster/codecs/webp.hpp"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "tavu_shared/checked.hpp"

#include "writer_input.hpp"

namespace raster::webp {
namespace {

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct WebPBufferDeleter {
  void operator()(std::uint8_t* p) const { WebPFree(p); }
};

// A status outside the listed codes maps to "unknown error".
std::string_view status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
  }
  return "unknown error";
}

}  // namespace

// A non-positive width or height is rejected here, so callers can cast the sizes to unsigned.
Result<Features> read_features(tavu_shared::ByteView bytes) {
  WebPBitstreamFeatures features{};
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return Error(fmt::format("WebP error: {}", status_text(status)));
  if (features.width <= 0 || features.height <= 0) return Error("WebP error: invalid image size");
  return Features{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                  features.has_alpha != 0, features.has_animation != 0};
}

Result<ImageInfo> read_info(tavu_shared::ByteView bytes) {
  TAVU_TRY_ASSIGN(const Features features, read_features(bytes));
  return ImageInfo{features.width, features.height};
}

// Decodes a still image straight into a buffer sized by the header features, or for an animation
// returns just its first composed frame.
Result<Image> read(tavu_shared::ByteView bytes, const Limits& limits) {
  TAVU_TRY_ASSIGN(const Features features, read_features(bytes));
  if (features.animated) {
    TAVU_TRY_ASSIGN(auto reader, AnimationReader::open(bytes, limits));
    auto first = reader->next();
    if (!first) return Error("WebP error: the animation has no frames");
    if (!first->ok()) return std::move(*first).error();
    // That frame has the canvas size and is always Rgba8.
    return std::move(first->value().image);
  }
  const PixelLayout layout = features.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  TAVU_TRY(check_limits(limits, features.width, features.height, layout));
  TAVU_TRY_ASSIGN(Image image, Image::create(features.width, features.height, layout, limits));
  auto out = image.u8();
  // With 8-bit samples a row's sample count equals its byte count, which is the stride the Into
  // functions take.
  const int stride = static_cast<int>(image.row_samples());
  const std::uint8_t* decoded =
      features.has_alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.data(), out.size(), stride)
                         : WebPDecodeRGBInto(bytes.data(), bytes.size(), out.data(), out.size(), stride);
  // The Into decoders return null on any failure, including an output buffer too small for the
  // decoded size.
  if (decoded == nullptr) return Error("WebP error: could not decode the image");
  return image;
}

// Always writes lossless WebP; images of any layout are first brought to Rgb8 or Rgba8.
Result<tavu_shared::Bytes> write(const Image& image) {
  // libwebp's own limit; also keeps the stride inside an int.
  constexpr std::uint32_t kMaxDimension = WEBP_MAX_DIMENSION;
  if (image.width() == 0 || image.height() == 0 || image.width() > kMaxDimension ||
      image.height() > kMaxDimension) {
    return Error(fmt::format("WebP error: cannot write an image of {}x{} pixels", image.width(), image.height()));
  }
  // Alpha layouts become Rgba8 and all others Rgb8, so 16-bit and float images lose depth here.
  const PixelLayout target = has_alpha(image.layout()) ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  Image storage;
  // source refers to image or to storage, the converted copy, so storage must outlive source.
  TAVU_TRY_ASSIGN(const Image& source, detail::in_layout(image, target, storage));
  const auto width = static_cast<int>(source.width());
  const auto height = static_cast<int>(source.height());
  const int stride = static_cast<int>(source.row_samples());
  std::uint8_t* output = nullptr;
  const std::size_t size = target == PixelLayout::Rgba8
                               ? WebPEncodeLosslessRGBA(source.u8().data(), width, height, stride, &output)
                               : WebPEncodeLosslessRGB(source.u8().data(), width, height, stride, &output);
  // Taking ownership before the check frees the encoder's buffer on the error path as well as
  // after the copy.
  const std::unique_ptr<std::uint8_t, WebPBufferDeleter> owner(output);
  if (size == 0 || output == nullptr) return Error("WebP error: could not encode the image");
  return tavu_shared::Bytes(output, output + size);
}

// ---- animation ----------------------------------------------------------------------------------

struct AnimationReader::State {
  // Owns the demux decoder, which reuses its pixel buffer from frame to frame.
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder;
  WebPAnimInfo info{};
  Limits limits;
  // End time of the last frame handed out; starting at 0 makes the first frame's duration its own
  // end time.
  int previous_timestamp = 0;
  // Set after any decoding or allocation error so that next() reports end of animation from then
  // on.
  bool failed = false;
};

AnimationReader::AnimationReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
AnimationReader::~AnimationReader() = default;

// Checks limits twice: first against the bitstream header before libwebp allocates anything, then
// against the canvas the demuxer actually reports.
Result<std::unique_ptr<AnimationReader>> AnimationReader::open(tavu_shared::ByteView bytes, const Limits& limits) {
  TAVU_TRY_ASSIGN(const Features features, read_features(bytes));
  // The decoder keeps two canvases of its own, and every frame we hand out is a third.
  TAVU_TRY_ASSIGN(const std::uint64_t canvas,
                  check_limits(limits, features.width, features.height, PixelLayout::Rgba8));
  // Three RGBA canvases must fit max_alloc: a 1000x1000 canvas at 4 bytes per pixel needs 12000000
  // bytes; an overflow saturates to UINT64_MAX, which check_alloc rejects.
  TAVU_TRY(check_alloc(limits, tavu_shared::checked_mul<std::uint64_t>(canvas, 3).value_or(UINT64_MAX)));

  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return Error("WebP error: incompatible libwebpdemux");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  auto state = std::make_unique<State>();
  state->decoder.reset(WebPAnimDecoderNew(&data, &options));
  if (!state->decoder) return Error("WebP error: could not open the animation");
  if (!WebPAnimDecoderGetInfo(state->decoder.get(), &state->info)) {
    return Error("WebP error: could not read the animation header");
  }
  // The demuxer's canvas is authoritative; recheck in case it differs from the bitstream features.
  TAVU_TRY_ASSIGN(const std::uint64_t real_canvas,
                  check_limits(limits, state->info.canvas_width, state->info.canvas_height, PixelLayout::Rgba8));
  TAVU_TRY(check_alloc(limits, tavu_shared::checked_mul<std::uint64_t>(real_canvas, 3).value_or(UINT64_MAX)));
  // Frames created in next() use these limits, so each one is checked again as it is allocated.
  state->limits = limits;
  return std::unique_ptr<AnimationReader>(new AnimationReader(std::move(state)));
}

std::uint32_t AnimationReader::width() const { return state_->info.canvas_width; }
std::uint32_t AnimationReader::height() const { return state_->info.canvas_height; }
std::optional<std::uint32_t> AnimationReader::loop_count() const { return state_->info.loop_count; }
std::uint32_t AnimationReader::frame_count() const { return state_->info.frame_count; }

std::optional<Result<AnimationFrame>> AnimationReader::next() {
  State& s = *state_;
  // After a failure the reader behaves as exhausted, so a caller sees the error once and then
  // nullopt.
  if (s.failed || !WebPAnimDecoderHasMoreFrames(s.decoder.get())) return std::nullopt;
  std::uint8_t* pixels = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(s.decoder.get(), &pixels, &timestamp) || pixels == nullptr) {
    s.failed = true;
    return Result<AnimationFrame>(Error("WebP error: could not decode an animation frame"));
  }
  // Each frame gets its own image because the decoder overwrites the buffer behind pixels on the
  // next call.
  auto image = Image::create(s.info.canvas_width, s.info.canvas_height, PixelLayout::Rgba8, s.limits);
  if (!image) {
    s.failed = true;
    return Result<AnimationFrame>(std::move(image).error());
  }
  auto out = image->u8();
  // The decoder's canvas holds the same canvas_width by canvas_height RGBA bytes as this image, so
  // the copy fills it exactly.
  std::memcpy(out.data(), pixels, out.size());
  // libwebp timestamps mark each frame's end, so ends at 100 and 250 give durations 100 and 150; a
  // timestamp going backwards gives 0.
  const int duration = timestamp >= s.previous_timestamp ? timestamp - s.previous_timestamp : 0;
  s.previous_timestamp = timestamp;
  AnimationFrame frame{std::move(image).value(), 0, 0, Delay{static_cast<std::uint32_t>(duration), 1}};
  return Result<AnimationFrame>(std::move(frame));
}

}  // namespace raster::webp
