#include "vostrane/lib.hpp"

#include <chrono>

#include "jxl/recompress.hpp"
#include "logging/log.hpp"
#include "raster/codecs.hpp"
#include "vostrane/codec_tables.hpp"
#include "vostrane/format.hpp"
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

Result<OptimizedImage> recompress_jpeg_path(ByteView input) {
  TAVU_TRY_ASSIGN(const auto info, raster::read_info(input, raster::Format::Jpeg));
  TAVU_TRY_ASSIGN(auto data, jxl::recompress_jpeg(input));
  const Size size{info.width, info.height};
  return OptimizedImage{std::move(data), size, size, ImageFormat::Jxl};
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
                                       std::string_view label, const raster::Limits& limits) {
  const auto format = detect_format(input);
  if (!format) return Error("Unknown image format");
  logging::info(kTarget, "optimize {} from buffer of {} bytes to format {} with quality {}", label, input.size(),
                format_display_name(target), options ? std::to_string(options->quality) : std::string("NULL"));

  const OptimizeOptions settings = options.value_or(OptimizeOptions{});

  if (*format == ImageFormat::Jpeg && target == ImageFormat::Jxl && is_true(settings.lossless) &&
      !settings.resize) {
    return recompress_jpeg_path(input);
  }

  auto start = std::chrono::steady_clock::now();
  TAVU_TRY_ASSIGN(DecodedImage decoded, decoder_for(*format)->decode(input, limits));
  logging::info(kTarget, "decode finish: {}, {}", label, elapsed_since(start));
  const Size source_size{decoded.width, decoded.height};

  if (settings.resize) {
    start = std::chrono::steady_clock::now();
    const Size target_size = tavu_shared::types::target_size(source_size, *settings.resize);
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

  const OptimizeOptions prepared = prepare_encoder_options(target, settings);
  start = std::chrono::steady_clock::now();
  TAVU_TRY_ASSIGN(Bytes data, encoder_for(target)->encode(std::move(decoded), prepared, limits));
  logging::info(kTarget, "encode finish: {}, {}", label, elapsed_since(start));

  return OptimizedImage{std::move(data), source_size, output_size, target};
}

}  // namespace vostrane
