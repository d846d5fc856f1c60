/*
 * Checks the overflow-checked add, multiply and three-factor product: an exact result comes back
 * as is, and any overflow gives none.
 */
#include "tavu_shared/checked.hpp"

#include <gtest/gtest.h>

namespace tavu_shared {
namespace {

TEST(Checked, OverflowGivesNothingAndExactValuesPassThrough) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  EXPECT_EQ(checked_mul<std::uint64_t>(1ull << 32, 1ull << 31), 1ull << 63);
  EXPECT_EQ(checked_mul<std::uint64_t>(1ull << 32, 1ull << 32), std::nullopt);
  EXPECT_EQ(checked_mul<std::uint32_t>(65536u, 65535u), 65536u * 65535u);
  EXPECT_EQ(checked_mul<std::uint32_t>(65536u, 65536u), std::nullopt);
  EXPECT_EQ(checked_add<std::uint64_t>(kMax - 1, 1), kMax);
  EXPECT_EQ(checked_add<std::uint64_t>(kMax, 1), std::nullopt);
  // The first two factors alone already overflow 32 bits, while the 64-bit result type cannot hold
  // their product times 16.
  EXPECT_EQ(checked_product(4294967295u, 4294967295u, 16u), std::nullopt);
  EXPECT_EQ(checked_product(65535u, 65535u, 16u), 65535ull * 65535 * 16);
  // A zero factor gives 0 even next to the largest factors.
  EXPECT_EQ(checked_product(0u, kMax, kMax), 0u);
}

}  // namespace
}  // namespace tavu_shared
