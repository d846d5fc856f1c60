// Frame delays are ratios of milliseconds; encoders whose containers count time in other units convert
// them here, exactly.
#pragma once

#include <cstdint>

#include "tavu_shared/result.hpp"

namespace vostrane {

// floor(numerator x units_per_second / (denominator x 1000)), computed without rounding or overflow.
// A zero denominator is an error.
[[nodiscard]] tavu_shared::Result<std::uint64_t> delay_in_units(std::uint32_t numerator, std::uint32_t denominator,
                                                                std::uint64_t units_per_second);

}  // namespace vostrane
