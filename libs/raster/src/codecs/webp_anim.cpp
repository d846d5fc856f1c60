/*
 * Opens a WebP animation with libwebpdemux and hands out its frames one at a time as owned Rgba8
 * images. open() checks the header's canvas size against the limits before the decoder allocates
 * anything, then requires the decoder's canvas to match the header exactly, so the size checked is
 * the size decoded. next() copies each composed canvas, derives its duration from successive
 * timestamps and, after any error, reports the animation as finished.
 */
#include "raster/codecs/webp_anim.hpp"

#include <fmt/format.h>
#include <webp/demux.h>


namespace raster::webp {

struct AnimationDecoderHandle {
  struct Delete {
    void operator()(WebPAnimDecoder* handle) const { WebPAnimDecoderDelete(handle); }
  };
  std::unique_ptr<WebPAnimDecoder, Delete> decoder;
};

AnimationReader::AnimationReader(std::unique_ptr<AnimationDecoderHandle> decoder, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t frame_count, std::uint32_t loop_count)
    : decoder_(std::move(decoder)),
      width_(width),
      height_(height),
      frame_count_(frame_count),
      loop_count_(loop_count) {}

AnimationReader::~AnimationReader() = default;

Result<std::unique_ptr<AnimationReader>> AnimationReader::open(tavu_shared::ByteView bytes, const Limits& limits) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return Error("Can not initialise the WebP animation decoder");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;

  // The canvas size from the header, so that the limits are checked before libwebp allocates canvases.
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK || features.width <= 0 ||
      features.height <= 0) {
    return Error("Invalid or incomplete WebP animation data");
  }
  TAVU_TRY(check_limits(limits, static_cast<std::uint32_t>(features.width),
                        static_cast<std::uint32_t>(features.height), PixelLayout::Rgba8));

  WebPData data{bytes.data(), bytes.size()};
  auto handle = std::make_unique<AnimationDecoderHandle>();
  handle->decoder.reset(WebPAnimDecoderNew(&data, &options));
  if (!handle->decoder) return Error("Invalid or incomplete WebP animation data");

  WebPAnimInfo info;
  // A canvas that differs from the header is refused, since only the header size passed the limit
  // check.
  if (!WebPAnimDecoderGetInfo(handle->decoder.get(), &info) ||
      info.canvas_width != static_cast<std::uint32_t>(features.width) ||
      info.canvas_height != static_cast<std::uint32_t>(features.height)) {
    return Error("Invalid WebP animation data");
  }
  return std::unique_ptr<AnimationReader>(new AnimationReader(
      std::move(handle), info.canvas_width, info.canvas_height, info.frame_count, info.loop_count));
}

std::optional<Result<AnimationFrame>> AnimationReader::next() {
  // failed_ makes any error final: later calls return nullopt.
  if (failed_ || !WebPAnimDecoderHasMoreFrames(decoder_->decoder.get())) return std::nullopt;
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder_->decoder.get(), &canvas, &timestamp) || canvas == nullptr) {
    failed_ = true;
    // frames_read_ is not yet incremented, so the message carries the zero-based index of the
    // failing frame.
    return Result<AnimationFrame>(Error(fmt::format("Failed to decode frame {} of the WebP animation", frames_read_)));
  }
  ++frames_read_;
  // libwebp reports when each frame ends; a frame lasts until the next one's start.
  const int duration = timestamp > previous_timestamp_ ? timestamp - previous_timestamp_ : 0;
  previous_timestamp_ = timestamp;

  // width_ and height_ equal the decoder's canvas size, as open() made sure, so this is the
  // canvas's byte count.
  const std::size_t size = std::size_t{width_} * height_ * 4;
  std::vector<std::uint8_t> samples(canvas, canvas + size);
  // Unlike create, from_samples applies no limits; only open() checked the canvas.
  auto image = Image::from_samples(width_, height_, PixelLayout::Rgba8, std::move(samples));
  if (!image.ok()) {
    failed_ = true;
    return Result<AnimationFrame>(std::move(image).error());
  }
  return Result<AnimationFrame>(
      AnimationFrame{std::move(image).value(), 0, 0, Delay{static_cast<std::uint32_t>(duration), 1}});
}

}  // namespace raster::webp
