// A NeuQuant colour quantiser: a one-dimensional self-organising (Kohonen) network of up to 256 neurons
// is trained on sampled pixels, then sorted by green so that nearest-colour lookups can stop early.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace raster::neuquant {

struct Colour {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

class Palette {
 public:
  // Trains `size` (1 to 256) neurons on packed RGB triplets. `speed` is the sampling factor: 1 learns
  // from every pixel, 30 from every thirtieth (values outside 1..30 are clamped).
  static Palette learn(std::span<const std::uint8_t> rgb, unsigned size, int speed);

  [[nodiscard]] const std::vector<Colour>& colours() const { return colours_; }
  // The index of the palette entry nearest to the colour (sum of absolute differences).
  [[nodiscard]] std::uint8_t nearest(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;

 private:
  std::vector<Colour> colours_;           // sorted by green
  std::array<std::uint16_t, 256> start_{};  // first entry whose green is at least the index
};

}  // namespace raster::neuquant
