// The user's quality (0..100) mapped onto a codec's own scale through a curve of four points per target.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "tavu_shared/types.hpp"

namespace vostrane {

struct CurvePoint {
  double x;         // the user's quality
  double y;         // the codec's quality
  double exponent;  // of the segment that ends at this point
};

using QualityCurve = std::array<CurvePoint, 4>;

// The curve of a target, or none for targets that take the quality unchanged.
[[nodiscard]] const QualityCurve* quality_curve(tavu_shared::types::ImageFormat target);

// q (at most 100) through a curve, rounded half away from zero.
[[nodiscard]] std::uint8_t map_quality(const QualityCurve& curve, std::uint8_t q);

}  // namespace vostrane
