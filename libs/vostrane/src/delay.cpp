#include "vostrane/delay.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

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

__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t kMax32BitTerm = std::numeric_limits<std::uint32_t>::max();

Wide wide_gcd(Wide a, Wide b) {
  while (b != 0) a = std::exchange(b, a % b);
  return a;
}

// a x b as a 192-bit number (high 128 bits, low 64 bits), for a below 2^128 and b below 2^64.
std::pair<Wide, std::uint64_t> wide_product(Wide a, std::uint64_t b) {
  const Wide low = static_cast<std::uint64_t>(a) * Wide{b};
  const Wide high = (a >> 64) * b + (low >> 64);
  return {high, static_cast<std::uint64_t>(low)};
}

// |n/d - p/q| x d x q, the distance of n/d from p/q scaled by the denominators.
Wide scaled_distance(std::uint64_t n, std::uint64_t d, Wide p, Wide q) {
  const Wide a = n * q;
  const Wide b = p * d;
  return a > b ? a - b : b - a;
}

// Whether n1/d1 lies strictly closer to p/q than n2/d2 does, compared exactly.
bool closer(std::uint64_t n1, std::uint64_t d1, std::uint64_t n2, std::uint64_t d2, Wide p, Wide q) {
  // |n1/d1 - x| < |n2/d2 - x|  <=>  scaled_distance1 x d2 < scaled_distance2 x d1
  return wide_product(scaled_distance(n1, d1, p, q), d2) < wide_product(scaled_distance(n2, d2, p, q), d1);
}

// The fraction nearest to p/q (in lowest terms, q > 0) whose numerator and denominator are at most kMax32BitTerm:
// the last continued-fraction convergent within bounds, or the semiconvergent after it when that is closer.
raster::Delay nearest_fraction(Wide p, Wide q) {
  if (p >= Wide{kMax32BitTerm} * q) return {static_cast<std::uint32_t>(kMax32BitTerm), 1};
  Wide h_prev = 0, h = 1, k_prev = 1, k = 0;  // convergents h/k, seeded with 0/1 and 1/0
  Wide rest_p = p, rest_q = q;
  while (rest_q != 0) {
    const Wide a = rest_p / rest_q;
    const Wide h_next = a * h + h_prev;
    const Wide k_next = a * k + k_prev;
    if (h_next > kMax32BitTerm || k_next > kMax32BitTerm) {
      Wide t = a;
      if (h != 0) t = std::min(t, (kMax32BitTerm - h_prev) / h);
      if (k != 0) t = std::min(t, (kMax32BitTerm - k_prev) / k);
      const auto semi_h = static_cast<std::uint64_t>(t * h + h_prev);
      const auto semi_k = static_cast<std::uint64_t>(t * k + k_prev);
      if (semi_k != 0 && closer(semi_h, semi_k, static_cast<std::uint64_t>(h), static_cast<std::uint64_t>(k), p, q)) {
        return {static_cast<std::uint32_t>(semi_h), static_cast<std::uint32_t>(semi_k)};
      }
      break;
    }
    h_prev = std::exchange(h, h_next);
    k_prev = std::exchange(k, k_next);
    rest_p = std::exchange(rest_q, rest_p - a * rest_q);
  }
  return {static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(k)};
}

}  // namespace

raster::Delay delay_from_units(std::uint64_t units, std::uint64_t units_per_second) {
  if (units == 0 || units_per_second == 0) return {0, 1};
  // units / units_per_second seconds = units x 1000 / units_per_second milliseconds.
  Wide numerator = Wide{units} * 1000u;
  Wide denominator = units_per_second;
  const Wide g = wide_gcd(numerator, denominator);
  numerator /= g;
  denominator /= g;
  if (numerator <= kMax32BitTerm && denominator <= kMax32BitTerm) {
    return {static_cast<std::uint32_t>(numerator), static_cast<std::uint32_t>(denominator)};
  }
  return nearest_fraction(numerator, denominator);
}

tavu_shared::Result<std::uint64_t> delay_in_units(std::uint32_t numerator, std::uint32_t denominator,
                                                  std::uint64_t units_per_second) {
  if (denominator == 0) {
    return tavu_shared::Error(fmt::format("Frame delay {}/{} ms has a zero denominator", numerator, denominator));
  }
  // Both products fit in 128 bits (32 x 64 and 32 x 10 bits), so the floor is exact.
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
