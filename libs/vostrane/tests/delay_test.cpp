#include "vostrane/delay.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vostrane
