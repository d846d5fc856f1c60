#include "vostrane/delay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace vostrane {
namespace {

TEST(DelayInUnits, IsTheExactFloorOfTheFraction) {
  struct Case {
    std::uint32_t numerator, denominator;
    std::uint64_t units_per_second, expected;
  };
  const Case cases[] = {
      {100, 1, 1'000'000'000, 100'000'000},
      {100, 3, 1'000'000'000, 33'333'333},       // 30 fps
      {1000, 30, 1'000'000'000, 33'333'333},
      {0, 1, 1'000'000'000, 0},
      {2, 4, 1'000, 0},                           // 0.5 ms in whole ms
      {3, 2, 1'000, 1},
      {UINT32_MAX, 1, 1'000'000'000, 4'294'967'295'000'000},
      {1, UINT32_MAX, 1'000'000'000, 0},
      {UINT32_MAX, 7, std::uint64_t{1} << 40, 674623783110019083},  // needs more than 64 bits in between
  };
  for (const auto& c : cases) {
    auto units = delay_in_units(c.numerator, c.denominator, c.units_per_second);
    ASSERT_TRUE(units.ok()) << c.numerator << "/" << c.denominator;
    EXPECT_EQ(*units, c.expected) << c.numerator << "/" << c.denominator;
  }
}

TEST(DelayInUnits, RefusesZeroDenominatorAndOverflow) {
  EXPECT_FALSE(delay_in_units(100, 0, 1000).ok());
  EXPECT_FALSE(delay_in_units(UINT32_MAX, 1, UINT64_MAX).ok());
}

TEST(FctlDelay, MillisecondsBecomeSixteenBitSecondFractions) {
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, FrameDelay>> exact{
      {100, 1, {1, 10}}, {1000, 30, {1, 30}}, {1000, 3, {1, 3}},          {0, 1, {0, 1}},
      {250, 0, {0, 1}},  {1500, 1, {3, 2}},   {70000000, 1, {65535, 1}},
  };
  for (const auto& [n, d, expected] : exact) EXPECT_EQ(fctl_delay(n, d), expected) << n << "/" << d;
  // Times that do not fit 16-bit terms exactly come out as close convergents (16777.215 s as 16777/1).
  for (const auto& [n, d] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{16777215, 1}, {1, 70001}, {123457, 11}}) {
    const FrameDelay delay = fctl_delay(n, d);
    ASSERT_NE(delay.denominator, 0);
    const double want = static_cast<double>(n) / (static_cast<double>(d) * 1000.0);
    EXPECT_LT(std::fabs(static_cast<double>(delay.numerator) / delay.denominator - want), want * 1e-4 + 1e-4)
        << n << "/" << d;
  }
}

TEST(DelayFromUnits, IsMillisecondsInLowestTermsOrTheNearest32BitFraction) {
  struct Case {
    std::uint64_t units, units_per_second;
    std::uint32_t numerator, denominator;
  };
  const Case cases[] = {
      {1, 30, 100, 3},                          // one tick at 30 Hz
      {120, 3600, 100, 3},
      {3, 1, 3000, 1},
      {0, 30, 0, 1},
      {5, 0, 0, 1},                             // a malformed file's zero clock rate
      {4294967297, 3000, 2863311531, 2},       // 4294967297/3 ms: the numerator does not fit
      {1, 4294967297000, 1, 4294967295},       // 1/4294967297 ms: the denominator does not fit
      {1, UINT64_MAX, 0, 1},                    // closer to nothing than to 1/4294967295
      {UINT64_MAX, 1, 4294967295, 1},           // beyond the largest 32-bit term
  };
  for (const auto& c : cases) {
    const auto delay = delay_from_units(c.units, c.units_per_second);
    EXPECT_EQ(delay, (raster::Delay{c.numerator, c.denominator})) << c.units << "/" << c.units_per_second;
  }
}

TEST(DelayFromUnits, ApproximatesAsCloselyAsAnyNearbyFraction) {
  // 10^19 / (2^64 - 59) ms is about 0.5421; no fraction with a denominator within 50 of ours is closer.
  const std::uint64_t units = 10'000'000'000'000'000'000ULL / 1000, rate = UINT64_MAX - 58;
  const auto delay = delay_from_units(units, rate);
  const long double value = static_cast<long double>(units) * 1000 / static_cast<long double>(rate);
  const long double error = std::fabs(static_cast<long double>(delay.numerator) / delay.denominator - value);
  for (std::uint64_t d = delay.denominator - 50; d <= delay.denominator + 50; ++d) {
    const auto n = static_cast<std::uint64_t>(std::llround(value * static_cast<long double>(d)));
    EXPECT_GE(std::fabs(static_cast<long double>(n) / static_cast<long double>(d) - value) * (1 + 1e-12L), error) << d;
  }
}

}  // namespace
}  // namespace vostrane
