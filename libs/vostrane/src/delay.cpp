#include "vostrane/delay.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace vostrane {
namespace {

constexpr std::uint64_t kMaxTerm = 65535;

// Continued-fraction approximation of `value` (0 <= value <= 65535) with both terms at most 65535: at most
// 30 steps, each convergent in lowest terms, stopping before a step whose terms would overflow, once the
// convergent is within 1e-19 of the value, or when the fractional part left is below 1/65535.
FrameDelay approximate(double value) {
  double q = value;
  std::uint64_t n0 = 0;
  std::uint64_t d0 = 1;
  std::uint64_t n1 = 1;
  std::uint64_t d1 = 0;
  const double epsilon = 1.0 / static_cast<double>(kMaxTerm);
  for (int step = 0; step < 30; ++step) {
    if (!(q < static_cast<double>(kMaxTerm + 1))) break;
    const auto a = static_cast<std::uint64_t>(q);
    const double f = q - static_cast<double>(a);
    if (a != 0 && (n1 > kMaxTerm / a || d1 > kMaxTerm / a || a * n1 > kMaxTerm - n0 || a * d1 > kMaxTerm - d0)) {
      break;
    }
    const std::uint64_t n = a * n1 + n0;
    const std::uint64_t d = a * d1 + d0;
    n0 = n1;
    d0 = d1;
    n1 = n;
    d1 = d;
    const std::uint64_t g = std::gcd(n1, d1);
    if (g != 0) {
      n1 /= g;
      d1 /= g;
    }
    if (std::fabs(static_cast<double>(n) / static_cast<double>(d) - value) < 1e-19) break;
    if (f < epsilon) break;
    q = 1.0 / f;
  }
  if (d1 == 0) return FrameDelay{static_cast<std::uint16_t>(kMaxTerm), 1};
  return FrameDelay{static_cast<std::uint16_t>(n1), static_cast<std::uint16_t>(d1)};
}

}  // namespace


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

FrameDelay fctl_delay(std::uint32_t numerator, std::uint32_t denominator) {
  if (numerator == 0 || denominator == 0) return FrameDelay{0, 1};
  // n ms / d = n / (d x 1000) s.
  std::uint64_t num = numerator;
  std::uint64_t den = std::uint64_t{denominator} * 1000;
  const std::uint64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  if (num <= kMaxTerm && den <= kMaxTerm) {
    return FrameDelay{static_cast<std::uint16_t>(num), static_cast<std::uint16_t>(den)};
  }
  // A reduced denominator beyond 32 bits would first be brought to the closest 32-bit fraction; that moves
  // the value by far less than a double resolves, so the approximation starts from the exact quotient.
  const double value = static_cast<double>(num) / static_cast<double>(den);
  if (value > static_cast<double>(kMaxTerm)) return FrameDelay{static_cast<std::uint16_t>(kMaxTerm), 1};
  return approximate(value);
}

}  // namespace vostrane
