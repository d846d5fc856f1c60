#include "vostrane/delay.hpp"

#include <fmt/format.h>

#include <limits>

namespace vostrane {

tavu_shared::Result<std::uint64_t> delay_in_units(std::uint32_t numerator, std::uint32_t denominator,
                                                  std::uint64_t units_per_second) {
  if (denominator == 0) {
    return tavu_shared::Error(fmt::format("Frame delay {}/{} ms has a zero denominator", numerator, denominator));
  }
  // Both products fit in 128 bits (32 x 64 and 32 x 10 bits), so the floor is exact.
  __extension__ using Wide = unsigned __int128;
  const Wide units = Wide{numerator} * units_per_second / (Wide{denominator} * 1000u);
  if (units > std::numeric_limits<std::uint64_t>::max()) {
    return tavu_shared::Error(fmt::format("Frame delay {}/{} ms is too long", numerator, denominator));
  }
  return static_cast<std::uint64_t>(units);
}

}  // namespace vostrane
