#include "vostrane/png/encoder.hpp"

#include <utility>

#include "logging/log.hpp"
#include "png/writer.hpp"
#include "pngopt/pngopt.hpp"
#include "raster/convert.hpp"
#include "vostrane/delay.hpp"
#include "vostrane-utils/image_diff.hpp"
#include "vostrane/exif.hpp"
#include "vostrane/memory.hpp"
#include "vostrane/png/quantize.hpp"

namespace vostrane::png {
namespace {

constexpr std::string_view kLogTarget = "vostrane::png::encoder";

using vostrane_utils::Rect;

// Room for what an animation's file holds beside the frames' streams: its header chunks (with an EXIF block of
// up to a few kilobytes), and each frame's fcTL and the fdAT chunk's length, type, sequence number and CRC.
constexpr std::size_t kHeaderChunkBytes = 64 * 1024;
constexpr std::size_t kFrameChunkBytes = 64;

// The frame as 8-bit RGB or RGBA bytes; frames already in that layout give up their own buffer.
Bytes truecolour_bytes(raster::Image image, bool alpha) {
  const auto target = alpha ? raster::PixelLayout::Rgba8 : raster::PixelLayout::Rgb8;
  if (image.layout() != target) image = alpha ? raster::to_rgba8(image) : raster::to_rgb8(image);
  auto samples = std::move(image).release_samples();
  return std::get<std::vector<std::uint8_t>>(std::move(samples));
}

}  // namespace

void log_start_optimiser() { logging::debug(kLogTarget, "PNG encoded, start pngopt..."); }

Result<Bytes> PNGEncoder::encode(DecodedImage image, const OptimizeOptions& options,
                                 const raster::Limits& limits) const {
  std::vector<ImageFrame> frames;
  if (image.frames) {
    TAVU_TRY_ASSIGN(frames, collect_frames(*image.frames, limits));
  }
  if (frames.empty()) return Error("no image frame decoded");
  // Planned by what is written: one frame makes a plain PNG whatever its source, and only a plain PNG goes
  // through the optimiser's still path with its final compressions.
  const bool animated = frames.size() > 1;
  TAVU_TRY_ASSIGN(const EncoderPlan plan,
                  plan_encoder(ImageFormat::Png, image.width, image.height,
                               animated ? FrameCount::Animation : FrameCount::Still, options, limits));

  std::optional<Bytes> exif;
  if (options.preserve_metadata.value_or(true) && image.exif) {
    exif = rewrite_exif(*image.exif, image.width, image.height);
  }

  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  std::vector<FrameDelay> delays;
  delays.reserve(frames.size());
  for (const ImageFrame& frame : frames) delays.push_back(fctl_delay(frame.delay_numerator, frame.delay_denominator));

  WriterSettings settings{width, height, kColorTypeRgb, 8, std::nullopt, std::nullopt, std::move(exif)};
  // A still's optimiser inflates the image data and compresses it again, so compressing it here would be thrown
  // away; an animation's frames go to the optimiser as rows.
  const bool fastest = options.fastest.value_or(false);
  if (!fastest) settings.compression_level = 0;
  std::vector<Bytes> buffers;
  unsigned bytes_per_pixel = 1;
  const bool indexed = options.indexed.value_or(false);
  if (indexed) {
    TAVU_TRY_ASSIGN(IndexedFrames quantized, quantize_frames(std::move(frames), width, height, options.quality));
    logging::debug(kLogTarget, "use indexes encoder");
    settings.color_type = kColorTypeIndexed;
    settings.bit_depth = quantized.bit_depth;
    settings.palette = std::move(quantized.plte);
    settings.transparency = std::move(quantized.trns);
    buffers = std::move(quantized.indices);
  } else {
    // Decoders give one layout per animation, so the first frame decides for all.
    const bool alpha = raster::has_alpha(frames.front().image.layout());
    settings.color_type = alpha ? kColorTypeRgba : kColorTypeRgb;
    bytes_per_pixel = alpha ? 4 : 3;
    buffers.reserve(frames.size());
    for (ImageFrame& frame : frames) buffers.push_back(truecolour_bytes(std::move(frame.image), alpha));
    frames.clear();
    logging::debug(kLogTarget, "use rgba encoder");
  }

  const std::uint8_t bit_depth = settings.bit_depth;
  const std::uint8_t colour_type = settings.color_type;
  // Each frame after the first is written as the rectangle that changed since the frame before it.
  const Rect canvas{0, 0, width, height};
  std::vector<Rect> rects(buffers.size(), canvas);
  for (std::size_t i = 1; i < buffers.size(); ++i) {
    TAVU_TRY_ASSIGN(rects[i], vostrane_utils::changed_rect(buffers[i - 1], buffers[i], width, height, bytes_per_pixel));
    // An unchanged frame still needs a region of its own to keep its place and its delay: its top-left pixel,
    // written as it already stands.
    if (rects[i].width == 0 || rects[i].height == 0) rects[i] = Rect{0, 0, 1, 1};
  }
  // Frame i's rows as written, its buffer released as they are made: each frame is held once, as its buffer
  // or as its rows.
  const auto take_rows = [&](std::size_t i) -> Result<Bytes> {
    Bytes frame = std::exchange(buffers[i], Bytes());
    const Rect& rect = rects[i];
    if (rect != canvas) {
      TAVU_TRY_ASSIGN(frame, vostrane_utils::crop_rect(frame, width, height, bytes_per_pixel, rect));
    }
    if (indexed) frame = vostrane_utils::pack_indices(frame, rect.width, rect.height, bit_depth);
    return frame;
  };

  // The optimiser picks each frame's filters and compression, one frame a trial; only the compressed streams
  // accumulate as the frames go.
  std::vector<Bytes> streams;
  if (animated && !fastest) {
    log_start_optimiser();
    pngopt::Options optimiser;
    optimiser.parallel_trials = plan.optimiser_trials;
    const auto frame_rows = [&](std::size_t i) -> Result<pngopt::FrameRows> {
      TAVU_TRY_ASSIGN(Bytes rows, take_rows(i));
      return pngopt::FrameRows{rects[i].width, rects[i].height, std::move(rows)};
    };
    TAVU_TRY_ASSIGN(streams, pngopt::compress_frames(buffers.size(), colour_type, bit_depth, frame_rows, optimiser));
  }

  PngWriter writer(std::move(settings));
  if (animated) TAVU_TRY(writer.set_animation(static_cast<std::uint32_t>(buffers.size()), image.loop_count));
  TAVU_TRY(writer.write_header());
  if (!streams.empty()) {
    std::size_t total = 0;
    for (const Bytes& stream : streams) total += stream.size();
    writer.reserve(total + streams.size() * kFrameChunkBytes + kHeaderChunkBytes);
  }
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    if (animated) {
      TAVU_TRY(writer.set_frame_delay(delays[i].numerator, delays[i].denominator));
      writer.reset_frame_position();
      TAVU_TRY(writer.set_frame_size(rects[i].width, rects[i].height));
      TAVU_TRY(writer.set_frame_position(rects[i].x, rects[i].y));
    }
    if (streams.empty()) {
      TAVU_TRY_ASSIGN(const Bytes rows, take_rows(i));
      TAVU_TRY(writer.write_image_data(rows));
    } else {
      TAVU_TRY(writer.write_image_stream(streams[i]));
      Bytes().swap(streams[i]);
    }
  }
  TAVU_TRY_ASSIGN(Bytes png, writer.finish());
  if (!streams.empty()) return png;
  log_start_optimiser();
  if (fastest) return png;
  // The optimiser's defaults are its maximum-compression preset; it never returns a larger file. Large
  // images run fewer trials at once, so that its copies stay within the encoder allowance, and their final
  // compressions as many threads as the rest of it affords.
  pngopt::Options optimiser;
  optimiser.parallel_trials = plan.optimiser_trials;
  optimiser.final_round_memory = plan.optimiser_final_round;
  return pngopt::optimize_png(png, optimiser);
}

}  // namespace vostrane::png
