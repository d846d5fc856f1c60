/*
 * Checks big- and little-endian 16- and 32-bit loads, appends and in-place stores against byte
 * lists written out by hand. The big-endian 32-bit load is also checked at compile time.
 */
#include "tavu_shared/byte_order.hpp"

#include <gtest/gtest.h>

namespace tavu_shared {
namespace {

TEST(ByteOrder, LoadsStoresAndAppendsInEitherOrder) {
  constexpr std::uint8_t kBytes[4] = {0x12, 0x34, 0xab, 0xcd};
  static_assert(load_be32(kBytes) == 0x1234abcdu);
  EXPECT_EQ(load_be16(kBytes + 2), 0xabcdu);
  EXPECT_EQ(load_le16(kBytes + 2), 0xcdabu);
  EXPECT_EQ(load_le32(kBytes), 0xcdab3412u);

  Bytes out;
  append_be32(out, 0x1234abcdu);
  append_le32(out, 0x1234abcdu);
  append_be16(out, 0xff01u);
  append_le16(out, 0xff01u);
  EXPECT_EQ(out, (Bytes{0x12, 0x34, 0xab, 0xcd, 0xcd, 0xab, 0x34, 0x12, 0xff, 0x01, 0x01, 0xff}));
  // The stores overwrite bytes already appended, bytes 0..1 and 4..7, and leave bytes 2..3 as they
  // were.
  store_be16(out.data(), 0x0102u);
  store_le32(out.data() + 4, 0x0a0b0c0du);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{0x01, 0x02, 0xab, 0xcd, 0x0d, 0x0c, 0x0b, 0x0a}));
}

}  // namespace
}  // namespace tavu_shared
