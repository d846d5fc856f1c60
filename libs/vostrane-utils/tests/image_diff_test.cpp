#include "vostrane-utils/image_diff.hpp"

#include <gtest/gtest.h>

namespace vostrane_utils {
namespace {

using tavu_shared::Bytes;

// A canvas of width x height pixels, all of one colour.
Bytes canvas(std::uint32_t w, std::uint32_t h, unsigned bpp, std::uint8_t fill = 7) {
  return Bytes(std::size_t{w} * h * bpp, fill);
}

void poke(Bytes& buffer, std::uint32_t w, unsigned bpp, std::uint32_t x, std::uint32_t y, unsigned channel = 0) {
  buffer[(std::size_t{y} * w + x) * bpp + channel] ^= 0xFF;
}

TEST(ChangedRect, TrimsToTheChangedPixels) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> changed;
    Rect expected;
  };
  const std::vector<Case> cases{
      {"identical", {}, {0, 0, 0, 0}},
      {"one pixel", {{10, 20}}, {10, 20, 1, 1}},
      {"opposite corners", {{0, 0}, {31, 23}}, {0, 0, 32, 24}},
      {"other corners", {{31, 0}, {0, 23}}, {0, 0, 32, 24}},
      {"two pixels", {{3, 5}, {8, 2}}, {3, 2, 6, 4}},
      {"top right", {{31, 0}}, {31, 0, 1, 1}},
      {"bottom left", {{0, 23}}, {0, 23, 1, 1}},
  };
  for (const unsigned bpp : {1u, 3u, 4u}) {
    for (const auto& c : cases) {
      const Bytes previous = canvas(32, 24, bpp);
      Bytes current = previous;
      // Only the last channel changes, so a comparison of the first byte alone would miss it.
      for (const auto& [x, y] : c.changed) poke(current, 32, bpp, x, y, bpp - 1);
      const auto rect = changed_rect(previous, current, 32, 24, bpp);
      ASSERT_TRUE(rect.ok()) << c.name;
      EXPECT_EQ(*rect, c.expected) << c.name << " at " << bpp << " bytes per pixel";
    }
  }
}

TEST(ChangedRect, RejectsBuffersOfTheWrongLength) {
  const Bytes good = canvas(4, 3, 3);
  const Bytes short_buffer(good.size() - 1, 0);
  EXPECT_EQ(changed_rect(short_buffer, good, 4, 3, 3).error().message(), "buffer_0 length is not correct");
  EXPECT_EQ(changed_rect(good, short_buffer, 4, 3, 3).error().message(), "buffer_1 length is not correct");
}

TEST(CropRect, CopiesTheRowsOfTheRectangle) {
  Bytes buffer(5 * 4 * 2);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i);
  const auto cropped = crop_rect(buffer, 5, 4, 2, Rect{1, 2, 3, 2});
  ASSERT_TRUE(cropped.ok());
  // Rows 2 and 3, pixels 1 to 3: bytes (y * 5 + x) * 2 and the byte after.
  EXPECT_EQ(*cropped, (Bytes{22, 23, 24, 25, 26, 27, 32, 33, 34, 35, 36, 37}));

  EXPECT_EQ(crop_rect(buffer, 5, 4, 2, Rect{3, 0, 3, 1}).error().message(), "rect is out of range");
  EXPECT_EQ(crop_rect(buffer, 5, 5, 2, Rect{0, 0, 1, 1}).error().message(), "bitmap length is not correct");
}

TEST(PackIndices, PacksTheLeftPixelIntoTheHighBits) {
  // Five pixels a row: the last byte of a row is only partly used and its spare bits stay zero.
  const Bytes indices{1, 0, 1, 1, 1, /**/ 0, 1, 0, 0, 1};
  EXPECT_EQ(pack_indices(indices, 5, 2, 1), (Bytes{0b10111000, 0b01001000}));
  EXPECT_EQ(pack_indices(indices, 5, 2, 2), (Bytes{0b01000101, 0b01000000, 0b00010000, 0b01000000}));

  const Bytes nibbles{0xA, 0x3, 0xF, /**/ 0x1, 0x2, 0x4};
  EXPECT_EQ(pack_indices(nibbles, 3, 2, 4), (Bytes{0xA3, 0xF0, 0x12, 0x40}));
  EXPECT_EQ(pack_indices(nibbles, 3, 2, 8), nibbles);
}

}  // namespace
}  // namespace vostrane_utils
