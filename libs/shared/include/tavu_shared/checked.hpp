// Size arithmetic that cannot wrap: every product or sum of sizes taken from a file goes through these, and
// an overflow comes back as "no value" for the caller to turn into its own error (usually the limit error).
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>

namespace tavu_shared {

template <std::unsigned_integral T>
[[nodiscard]] constexpr std::optional<T> checked_mul(T a, T b) {
  T product{};
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr std::optional<T> checked_add(T a, T b) {
  T sum{};
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

// The product of any number of 64-bit factors, or nothing when it overflows.
template <std::convertible_to<std::uint64_t>... Factors>
[[nodiscard]] constexpr std::optional<std::uint64_t> checked_product(std::uint64_t first, Factors... rest) {
  std::optional<std::uint64_t> product = first;
  ((product = product ? checked_mul<std::uint64_t>(*product, static_cast<std::uint64_t>(rest)) : std::nullopt), ...);
  return product;
}

}  // namespace tavu_shared
