// Turning and mirroring an image so that it shows the way its file says it should be shown.
#pragma once

#include <cstdint>
#include <optional>

#include "raster/image.hpp"

namespace raster {

// How stored pixels must be turned to be shown, numbered as EXIF's Orientation tag numbers them (the same
// numbers JPEG XL uses). The names say what is done to the stored picture to show it.
enum class Orientation : std::uint8_t {
  Identity = 1,
  MirrorHorizontal = 2,  // left and right exchanged
  Rotate180 = 3,
  MirrorVertical = 4,    // top and bottom exchanged
  Transpose = 5,         // mirrored along the top-left to bottom-right diagonal
  Rotate90Clockwise = 6,
  Transverse = 7,        // mirrored along the top-right to bottom-left diagonal
  Rotate90Anticlockwise = 8,
};

// The orientation with this EXIF number; none outside 1 to 8.
[[nodiscard]] std::optional<Orientation> orientation_from_number(std::uint32_t number);

// Whether showing the picture exchanges its width and height.
[[nodiscard]] constexpr bool swaps_axes(Orientation orientation) {
  return static_cast<std::uint8_t>(orientation) >= static_cast<std::uint8_t>(Orientation::Transpose);
}

// The picture as shown, in the same layout. Mirrors and half turns work in place; a quarter turn needs a
// second buffer of the same size, which is checked against `limits` first and fails with the limit error.
[[nodiscard]] Result<Image> orient(Image image, Orientation orientation, const Limits& limits);

}  // namespace raster
