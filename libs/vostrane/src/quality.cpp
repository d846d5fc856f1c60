/*
 * Maps a 0 to 100 quality through a per-format curve of four points: quality_curve picks the curve
 * (null for a format without one), and map_quality interpolates along it.
 */
#include "vostrane/quality.hpp"

#include <algorithm>
#include <cmath>

namespace vostrane {
namespace {

using tavu_shared::types::ImageFormat;

// Each point is x, y and the exponent that bends the segment ending at it; x runs 0, 30, 60, 100.
constexpr QualityCurve kJpegCurve{{{0, 0, 1}, {30, 32, 0.6}, {60, 62, 1}, {100, 100, 0.8}}};
constexpr QualityCurve kWebpCurve{{{0, 0, 1}, {30, 25, 1.9}, {60, 60, 1.15}, {100, 100, 0.8}}};
constexpr QualityCurve kAvifCurve{{{0, 0, 1}, {30, 37, 0.5}, {60, 51, 1}, {100, 100, 1.5}}};
constexpr QualityCurve kHeicCurve{{{0, 0, 1}, {30, 29, 0.5}, {60, 39, 1}, {100, 70, 1.6}}};
constexpr QualityCurve kJxlCurve{{{0, 0, 1}, {30, 32, 1.15}, {60, 65, 1}, {100, 95, 0.95}}};

}  // namespace

const QualityCurve* quality_curve(ImageFormat target) {
  switch (target) {
    case ImageFormat::Jpeg: return &kJpegCurve;
    case ImageFormat::WebP: return &kWebpCurve;
    case ImageFormat::Avif: return &kAvifCurve;
    case ImageFormat::Heic: return &kHeicCurve;
    case ImageFormat::Jxl: return &kJxlCurve;
    default: return nullptr;
  }
}

std::uint8_t map_quality(const QualityCurve& curve, std::uint8_t quality) {
  const double q = std::min<double>(quality, 100.0);
  double value = curve[3].y;
  for (std::size_t i = 1; i < curve.size(); ++i) {
    const CurvePoint& end = curve[i];
    if (end.x < q) continue;
    const CurvePoint& start = curve[i - 1];
    const double span = end.x - start.x;
    if (span <= 0.0) {
      value = end.y;
    } else {
      const double t = std::clamp((q - start.x) / span, 0.0, 1.0);
      value = start.y + (end.y - start.y) * std::pow(t, end.exponent);
    }
    break;
  }
  value = std::clamp(value, 0.0, 100.0);
  return static_cast<std::uint8_t>(std::trunc(value + 0.49999999999999994));
}

}  // namespace vostrane
