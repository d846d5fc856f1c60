#include "vostrane/lib.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "codec_threads.hpp"
#include "heif/decoder_process.hpp"
#include "jxl/recompress.hpp"
#include "logging/log.hpp"
#include "raster/codecs.hpp"
#include "raster/convert.hpp"
#include "tavu_shared/checked.hpp"
#include "vostrane/avif/decoder.hpp"
#include "vostrane/codec_tables.hpp"
#include "vostrane/exif.hpp"
#include "vostrane/format.hpp"
#include "vostrane/generic/codec.hpp"
#include "vostrane/heif/decoder.hpp"
#include "vostrane/jxl/content.hpp"
#include "vostrane/jxl/decoder.hpp"
#include "vostrane/jxl/encoder.hpp"
#include "vostrane/memory.hpp"
#include "vostrane/quality.hpp"

namespace vostrane {

using tavu_shared::types::format_display_name;
using tavu_shared::types::OptimizeOptions;
using tavu_shared::types::Size;

namespace {

constexpr std::string_view kTarget = "vostrane";

std::string elapsed_since(std::chrono::steady_clock::time_point start) {
  return logging::format_duration(std::chrono::steady_clock::now() - start);
}

bool is_true(const std::optional<bool>& flag) { return flag.value_or(false); }

// An allocation failure anywhere in a step becomes that step's error: one image must not end the process.
template <typename Step>
auto within_memory(std::string_view step, Step&& run) -> decltype(run()) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return Error(fmt::format("out of memory while {}", step));
  }
}

// The size a picture stored at `size` is shown at.
Size shown_size(Size size, raster::Orientation orientation) {
  return raster::swaps_axes(orientation) ? Size{size.height, size.width} : size;
}

// The canvas and its turn from the file's header, read without decoding any pixel; none where the format has
// no such read, or the raster library cannot read the header (its decoder then tells why). AVIF, HEIC and
// JPEG XL headers are read by their codecs, which refuse here a size beyond the limits, as their decoders
// would; libheif and libjxl turn the pictures themselves. A HEIC's decoder program holds what its cap lets it
// beside the frame it hands out.
Result<std::optional<ImageHeader>> read_header(ByteView input, ImageFormat format, const raster::Limits& limits,
                                               const heif::DecoderProcessOptions& heif_options) {
  using Header = std::optional<ImageHeader>;
  if (format == ImageFormat::Avif) {
    TAVU_TRY_ASSIGN(const ImageHeader header, avif::read_header(input, limits));
    return Header(header);
  }
  if (format == ImageFormat::Heic) {
    TAVU_TRY_ASSIGN(const Size size, heif::read_header_size(input, limits, heif_options));
    ImageHeader header{size};
    header.decoding_bytes = heif::decoding_address_space(input.size(), size);
    return Header(header);
  }
  if (format == ImageFormat::Jxl) {
    TAVU_TRY_ASSIGN(const ImageHeader header, jxl::read_header(input, limits));
    return Header(header);
  }
  const auto raster = raster_format(format);
  if (!raster) return Header();
  const auto info = raster::read_info(input, *raster);
  if (!info.ok()) return Header();
  return Header(ImageHeader{{info->width, info->height}, decoder_for(format)->read_orientation(input)});
}

// How many copies of the decoded source a job holds at once: a quarter turn holds the frame twice while it
// copies it.
unsigned quarter_turn_copies(raster::Orientation orientation) { return raster::swaps_axes(orientation) ? 2 : 1; }

Result<OptimizedImage> recompress_jpeg_path(ByteView input, const raster::Limits& limits, MemoryBudget* budget) {
  TAVU_TRY_ASSIGN(const auto info, raster::read_info(input, raster::Format::Jpeg));
  // libjxl holds the whole image's coefficients: a small file declaring a huge image is refused first.
  TAVU_TRY(raster::check_limits(limits, info.width, info.height, raster::PixelLayout::Rgb8));
  TAVU_TRY_ASSIGN(const EncoderPlan plan, plan_jpeg_recompression(info.width, info.height, limits));
  std::optional<MemoryBudget::Reservation> reservation;
  if (budget != nullptr) reservation.emplace(budget->reserve(plan.bytes));
  const raster::Orientation orientation = exif_orientation(generic::find_jpeg_exif(input));
  TAVU_TRY_ASSIGN(auto data, within_memory("recompressing the JPEG", [&] {
                    return jxl::recompress_jpeg(input, info.width, info.height, orientation);
                  }));
  // The result shows turned: its size is the picture's as shown.
  const Size size = shown_size({info.width, info.height}, orientation);
  return OptimizedImage{std::move(data), size, size, ImageFormat::Jxl};
}

// Frames planned as one still until a second frame is met. A lone frame is encoded as a still, even when its
// source is an animation (every GIF is one); the encoder pulls the second frame before it holds anything for an
// animation, so the job's share changes to the animation's plan then, before it is used.
class PlanAnimationAtSecondFrame final : public FrameSequence {
 public:
  PlanAnimationAtSecondFrame(std::unique_ptr<FrameSequence> inner,
                             std::function<tavu_shared::Status()> plan_animation)
      : inner_(std::move(inner)), plan_animation_(std::move(plan_animation)) {}

  std::optional<Result<ImageFrame>> next() override {
    auto item = inner_->next();
    if (item && item->ok() && ++frames_met_ == 2) {
      if (auto planned = plan_animation_(); !planned.ok()) return Result<ImageFrame>(std::move(planned).error());
    }
    return item;
  }
  [[nodiscard]] SizeHint size_hint() const override { return inner_->size_hint(); }

 private:
  std::unique_ptr<FrameSequence> inner_;
  std::function<tavu_shared::Status()> plan_animation_;
  unsigned frames_met_ = 0;
};

// The one frame a JPEG XL encoder is given, what it shows and the plan for encoding it.
struct JxlFrame {
  DecodedImage image;
  JxlContent content = JxlContent::Photo;
  EncoderPlan plan;
};

// Until its pixels are seen a JPEG XL job is planned as a photo; the frame libjxl will be given is prepared
// before the encoder starts, so that the share of text or graphics grows before the encoder holds more. The
// encoder is told the content, so that it does not scan the same pixels again.
Result<JxlFrame> prepare_jxl_frame(DecodedImage decoded, const OptimizeOptions& prepared,
                                   const raster::Limits& limits) {
  TAVU_TRY_ASSIGN(raster::Image pixels, within_memory("decoding", [&]() -> Result<raster::Image> {
                    TAVU_TRY_ASSIGN(raster::Image frame, first_frame(std::move(decoded)));
                    return raster::to_rgb8_or_rgba8(std::move(frame));
                  }));
  const JxlContent content = jxl::estimate_content(pixels);
  TAVU_TRY_ASSIGN(const EncoderPlan plan, plan_jxl_encoder(pixels.width(), pixels.height(), content, prepared, limits));
  return JxlFrame{single_frame_image(std::move(pixels)), content, plan};
}

}  // namespace

OptimizeOptions prepare_encoder_options(ImageFormat target, const OptimizeOptions& options) {
  OptimizeOptions prepared = options;
  const std::uint8_t q = std::min<std::uint8_t>(options.quality, 100);
  if (is_true(options.lossless)) {
    prepared.quality = 100;
    switch (target) {
      case ImageFormat::WebP:
      case ImageFormat::Avif:
      case ImageFormat::Heic:
      case ImageFormat::Jxl: prepared.lossless = true; break;
      case ImageFormat::Png:
        prepared.lossless = true;
        prepared.indexed = false;
        break;
      default: prepared.lossless = false; break;
    }
  } else {
    const QualityCurve* curve = quality_curve(target);
    prepared.quality = curve ? map_quality(*curve, q) : q;
    prepared.lossless = false;
  }
  return prepared;
}

Result<OptimizedImage> optimize_buffer(ByteView input, ImageFormat target, const std::optional<OptimizeOptions>& options,
                                       std::string_view label, const raster::Limits& limits, MemoryBudget* budget,
                                       std::stop_token stop) {
  const auto format = detect_format(input);
  if (!format) return Error("Unknown image format");
  logging::info(kTarget, "optimize {} from buffer of {} bytes to format {} with quality {}", label, input.size(),
                format_display_name(target), options ? std::to_string(options->quality) : std::string("NULL"));

  const OptimizeOptions settings = options.value_or(OptimizeOptions{});

  if (*format == ImageFormat::Jpeg && target == ImageFormat::Jxl && is_true(settings.lossless) &&
      !settings.resize) {
    return recompress_jpeg_path(input, limits, budget);
  }

  const OptimizeOptions prepared = prepare_encoder_options(target, settings);
  // The job is refused before any frame is pulled when its encoder could not work within the allowance, and
  // waits for its share of the memory that the jobs running beside it hold. Where the header tells the size,
  // both happen before decoding, so that jobs waiting for their turn hold no decoded pixels.
  std::optional<MemoryBudget::Reservation> reservation;
  std::uint64_t reserved = 0;
  // What the decoder holds beside the frames, as its header tells (an AVIF sequence's reference pictures, what
  // libjxl holds while it composes an animation).
  std::uint64_t decoding_bytes = 0;
  const auto reserve = [&](Size source, unsigned source_copies, const EncoderPlan& plan) {
    const std::uint64_t source_bytes = tavu_shared::checked_product(source.width, source.height, 4u, source_copies)
                                           .value_or(UINT64_MAX);
    const std::uint64_t held = tavu_shared::checked_add(source_bytes, decoding_bytes).value_or(UINT64_MAX);
    const std::uint64_t bytes = tavu_shared::checked_add(plan.bytes, held).value_or(UINT64_MAX);
    if (budget == nullptr || (reservation && bytes == reserved)) return;
    if (reservation && bytes < reserved) {
      // An animated PNG's optimiser needs less than a still's: the rest goes back at once.
      reservation->shrink_to(bytes);
    } else {
      // An animation's second frame, or text for libjxl's patch search, needs more than the header promised.
      // The smaller share goes back first, so that a job too large to share the budget waits for the others,
      // not for itself.
      reservation.reset();
      reservation.emplace(budget->reserve(bytes));
    }
    reserved = bytes;
    logging::debug(kTarget, "memory share of {}: {:.1f} MiB", label, static_cast<double>(bytes) / (1 << 20));
  };
  const auto plan_and_reserve = [&](Size source, Size output, FrameCount frames,
                                    unsigned source_copies) -> tavu_shared::Status {
    TAVU_TRY_ASSIGN(const EncoderPlan plan,
                    plan_encoder(target, output.width, output.height, frames, prepared, limits));
    reserve(source, source_copies, plan);
    return tavu_shared::kOk;
  };
  const auto output_for = [&](Size source) {
    return settings.resize ? tavu_shared::types::target_size(source, *settings.resize) : source;
  };
  // Planned at the size the picture is shown at, the size resizing and encoding see, and with the copy a
  // quarter turn makes, so that the share a job waited for does not grow once its pixels are decoded.
  // A HEIC is read in the decoder program, which a stop ends.
  const heif::DecoderProcessOptions heif_options{stop};
  TAVU_TRY_ASSIGN(const std::optional<ImageHeader> header, read_header(input, *format, limits, heif_options));
  if (header) {
    const Size shown = shown_size(header->size, header->orientation);
    decoding_bytes = header->decoding_bytes;
    if (target == ImageFormat::Png && header->frame_count > 1) {
      // The PNG encoder keeps every frame of an animation (RGBA, as the decoders that state a count give
      // them): frames the header states beyond the limit are refused before one is decoded.
      const Size output = output_for(shown);
      FrameBytes kept(limits, fmt::format("the {} frames of {}x{} pixels that the PNG encoder keeps",
                                          header->frame_count, output.width, output.height));
      TAVU_TRY(kept.add(std::uint64_t{output.width} * output.height * 4, header->frame_count));
    }
    TAVU_TRY(plan_and_reserve(shown, output_for(shown), FrameCount::Still, quarter_turn_copies(header->orientation)));
  }

  auto start = std::chrono::steady_clock::now();
  const std::unique_ptr<FormatDecoder> decoder =
      *format == ImageFormat::Heic ? std::make_unique<heif::HeifDecoder>(heif_options) : decoder_for(*format);
  TAVU_TRY_ASSIGN(DecodedImage decoded, within_memory("decoding", [&] { return decoder->decode(input, limits); }));
  logging::info(kTarget, "decode finish: {}, {}", label, elapsed_since(start));
  // A HEIC's decoder program has ended with the decoding: what it held goes back with the next plan.
  if (*format == ImageFormat::Heic) decoding_bytes = 0;
  // Turned once, before the resize step, so that a resize box applies to the picture as shown.
  const unsigned source_copies = quarter_turn_copies(decoded.orientation);
  show_as_intended(decoded, limits);
  const Size source_size{decoded.width, decoded.height};

  if (settings.resize) {
    start = std::chrono::steady_clock::now();
    const Size target_size = output_for(source_size);
    if (target_size != source_size) {
      decoded.frames = std::make_unique<ResizeFrames>(std::move(decoded.frames), target_size.width,
                                                      target_size.height, is_true(settings.fastest), limits);
      decoded.width = target_size.width;
      decoded.height = target_size.height;
    }
    logging::info(kTarget, "resize (fast={}) finish: {}, {}", is_true(settings.fastest), label,
                  elapsed_since(start));
  }
  const Size output_size{decoded.width, decoded.height};
  TAVU_TRY(plan_and_reserve(source_size, output_size, FrameCount::Still, source_copies));
  if (decoded.frames) {
    decoded.frames = std::make_unique<PlanAnimationAtSecondFrame>(std::move(decoded.frames), [&] {
      return plan_and_reserve(source_size, output_size, FrameCount::Animation, source_copies);
    });
  }
  std::unique_ptr<FormatEncoder> encoder = encoder_for(target);
  if (target == ImageFormat::Jxl) {
    TAVU_TRY_ASSIGN(JxlFrame frame, prepare_jxl_frame(std::move(decoded), prepared, limits));
    reserve(source_size, source_copies, frame.plan);
    decoded = std::move(frame.image);
    encoder = std::make_unique<jxl::JxlEncoder>(frame.content);
  }

  const CodecThreads codec_threads;
  start = std::chrono::steady_clock::now();
  TAVU_TRY_ASSIGN(Bytes data, within_memory("encoding", [&] {
                    return encoder->encode(std::move(decoded), prepared, limits);
                  }));
  logging::info(kTarget, "encode finish: {}, {}", label, elapsed_since(start));

  return OptimizedImage{std::move(data), source_size, output_size, target};
}

}  // namespace vostrane
