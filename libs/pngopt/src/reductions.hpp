// Lossless reductions. The pixels are first read into 16-bit RGBA and analysed once; each reduction is
// then a pure function from a target encoding to a cheaper one, or nothing when it does not apply.
// A target is only produced when encoding the pixels in it and reading them back gives the same RGBA
// on every channel, transparent pixels' colours included.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "png_format.hpp"

namespace pngopt::detail {

struct Analysis {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool fits8 = true;   // every sample's low byte equals its high byte
  bool opaque = true;  // every alpha is the maximum
  bool grey = true;    // red = green = blue everywhere
  unsigned grey_depth = 1;  // smallest grey depth holding every 8-bit grey value (meaningful when fits8)
  // The one colour of all transparent pixels, when alpha is only ever 0 or maximum and no opaque pixel
  // has that colour: then a tRNS key can stand in for the alpha channel.
  std::optional<std::array<std::uint16_t, 3>> key;
  // Distinct RGBA colours in order of first appearance, with pixel counts and each pixel's colour
  // number; filled only when there are at most 256.
  std::vector<std::uint64_t> colours;
  std::vector<std::uint32_t> counts;
  std::vector<std::uint8_t> indices;
};

[[nodiscard]] Analysis analyse(const std::vector<std::uint16_t>& rgba, std::uint32_t width, std::uint32_t height);

struct Target {
  std::uint8_t colour_type = kRgba;
  std::uint8_t bit_depth = 16;
  std::optional<std::array<std::uint16_t, 3>> key;  // 16-bit canonical colour given by tRNS
  std::vector<std::uint8_t> order;                   // palette targets: palette slot of colour number i
  [[nodiscard]] bool operator==(const Target&) const = default;
};

// The starting point every chain begins from: 16-bit RGBA, which holds anything.
[[nodiscard]] Target full_target();

[[nodiscard]] std::optional<Target> reduce_to_8bit(const Analysis& a, const Target& t);
[[nodiscard]] std::optional<Target> drop_alpha(const Analysis& a, const Target& t);
[[nodiscard]] std::optional<Target> to_grey(const Analysis& a, const Target& t);
[[nodiscard]] std::optional<Target> reduce_grey_depth(const Analysis& a, const Target& t);

enum class PaletteOrder { Frequency, Luma };
// Transparent entries come first so that tRNS stays short; unused colours never enter the palette.
[[nodiscard]] std::optional<Target> to_palette(const Analysis& a, PaletteOrder order);

// The smallest non-palette form: every applicable reduction in turn.
[[nodiscard]] Target reduce_truecolour(const Analysis& a);

struct Candidate {
  RawImage image;
  Colours colours;
};

// Packs the pixels in the target's encoding.
[[nodiscard]] Candidate encode(const std::vector<std::uint16_t>& rgba, const Analysis& a, const Target& t);

}  // namespace pngopt::detail
