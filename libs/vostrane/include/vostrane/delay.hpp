// Frame delays are ratios of milliseconds; encoders whose containers count time in other units convert
// them here: exactly where the container can hold it, else as the closest fraction it can hold.
#pragma once

#include <cstdint>

#include "raster/animation.hpp"
#include "tavu_shared/result.hpp"

namespace vostrane {

// floor(numerator x units_per_second / (denominator x 1000)), computed without rounding or overflow.
// A zero denominator is an error.
[[nodiscard]] tavu_shared::Result<std::uint64_t> delay_in_units(std::uint32_t numerator, std::uint32_t denominator,
                                                                std::uint64_t units_per_second);

struct FrameDelay {
  std::uint16_t numerator = 0;  // seconds, as numerator / denominator
  std::uint16_t denominator = 1;
  friend bool operator==(const FrameDelay&, const FrameDelay&) = default;
};

// A frame's display time (numerator / denominator milliseconds) in the 16-bit seconds fraction of an
// fcTL chunk: exact in lowest terms when it fits, else the continued-fraction approximation with terms of
// at most 65535; anything above 65535 seconds becomes 65535/1. A zero delay (or denominator) gives 0/1.
[[nodiscard]] FrameDelay fctl_delay(std::uint32_t numerator, std::uint32_t denominator);

// The display time of `units` ticks of a clock running at `units_per_second`, as milliseconds in lowest terms;
// when a term does not fit in 32 bits, the nearest fraction whose terms both do. No ticks, or a clock rate of
// zero (a malformed file), give 0/1.
[[nodiscard]] raster::Delay delay_from_units(std::uint64_t units, std::uint64_t units_per_second);

}  // namespace vostrane
