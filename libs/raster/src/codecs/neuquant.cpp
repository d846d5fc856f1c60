/*
 * Learns a palette of up to 256 colours from packed RGB bytes with a self-organising network, then
 * maps colours to palette indices. Palette::learn clamps its arguments, builds a Network whose
 * neurons start on a grey ramp, trains it on a strided sample of the pixels and reads the neurons
 * back as 8-bit colours. It then sorts the colours by green and records, for each green value,
 * where a search should start; nearest walks outwards from there. All network arithmetic is
 * fixed-point with the scales below.
 */
#include "neuquant.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace raster::neuquant {
namespace {

// Fixed-point scales of the network. Colours are held with 4 fractional bits; frequencies and biases
// with 16; the learning rate with 10 and the neighbourhood falloff with 8 more.
constexpr int kColourShift = 4;
constexpr int kFreqShift = 16;
constexpr int kFreqOne = 1 << kFreqShift;
constexpr int kBetaShift = 10;                        // frequency moves by 1/1024 per sample
// 65536 >> 10 = 64, the frequency the nearest neuron gains per sample.
constexpr int kBeta = kFreqOne >> kBetaShift;
constexpr int kGammaShift = 10;
// With both shifts at 10 this is 65536, the bias the nearest neuron loses per sample.
constexpr int kBetaGamma = kFreqOne << (kGammaShift - kBetaShift);
constexpr int kRateShift = 10;
constexpr int kRateOne = 1 << kRateShift;
constexpr int kFalloffShift = 8;
constexpr int kFalloffOne = 1 << kFalloffShift;
constexpr int kRateFalloffShift = kRateShift + kFalloffShift;
constexpr int kRadiusShift = 6;
constexpr int kRadiusDecay = 30;                      // radius shrinks by 1/30 per cycle
constexpr int kCycles = 100;
// Sampling steps through the pixels; a prime that does not divide the pixel count visits them all.
constexpr std::array<std::uint64_t, 4> kSteps = {499, 491, 487, 503};

struct Neuron {
  int c[3];  // r, g, b with kColourShift fractional bits
};

class Network {
 public:
  // Every frequency starts equal, e.g. 65536 / 16 = 4096 for 16 neurons; colours form a grey ramp,
  // neuron 1 of 16 getting (1 << 12) / 16 = 256, which is 16 in 8-bit terms.
  explicit Network(unsigned size) : neurons_(size), freq_(size, kFreqOne / static_cast<int>(size)), bias_(size, 0) {
    for (unsigned i = 0; i < size; ++i) {
      const int v = static_cast<int>((i << (kColourShift + 8)) / size);
      neurons_[i] = Neuron{{v, v, v}};
    }
  }

  void train(std::span<const std::uint8_t> rgb, int speed) {
    const std::uint64_t count = rgb.size() / 3;
    if (count == 0) return;
    const int size = static_cast<int>(neurons_.size());
    // Faster speeds decay the rate more slowly: speed 1 gives 30, speed 30 gives 39.
    const int rate_decay = 30 + (speed - 1) / 3;
    const std::uint64_t samples = std::max<std::uint64_t>(count / static_cast<std::uint64_t>(speed), 1);
    // Rate and radius shrink every per_cycle samples, so about kCycles times over the run.
    const std::uint64_t per_cycle = std::max<std::uint64_t>(samples / kCycles, 1);

    int rate = kRateOne;
    // The radius starts at an eighth of the neurons with 6 fractional bits: 256 neurons give 32 <<
    // 6 = 2048.
    int radius = (size >> 3) << kRadiusShift;
    int reach = 0;
    const auto set_reach = [&] {
      reach = radius >> kRadiusShift;
      // A reach of 1 is dropped so only the winner moves; falloff_[reach] stays 0.
      if (reach <= 1) reach = 0;
      falloff_.assign(static_cast<std::size_t>(reach) + 1, 0);
      const int r2 = reach * reach;
      for (int d = 0; d < reach; ++d) {
        // Quadratic falloff scaled by the current rate, e.g. reach 4, d = 2: (16 - 4) * 256 / 16 =
        // 192, times rate.
        falloff_[static_cast<std::size_t>(d)] = rate * (((r2 - d * d) * kFalloffOne) / r2);
      }
    };
    set_reach();

    std::uint64_t step = kSteps[3];
    for (const std::uint64_t s : kSteps) {
      if (count % s != 0) {
        step = s;
        break;
      }
    }
    // Keeps the step below the pixel count so one subtraction wraps the position; for 300 pixels,
    // 499 becomes 199.
    step %= count;

    std::uint64_t position = 0;
    for (std::uint64_t i = 0; i < samples; ++i) {
      const std::uint8_t* p = rgb.data() + position * 3;
      const int colour[3] = {p[0] << kColourShift, p[1] << kColourShift, p[2] << kColourShift};
      const int winner = contest(colour);
      move(winner, colour, rate, kRateShift);
      if (reach > 0) move_neighbours(winner, colour, reach);
      position += step;
      if (position >= count) position -= count;
      if ((i + 1) % per_cycle == 0) {
        // Rate and radius must shrink before set_reach, which bakes the rate into falloff_.
        rate -= rate / rate_decay;
        radius -= radius / kRadiusDecay;
        set_reach();
      }
    }
  }

  [[nodiscard]] std::vector<Colour> colours() const {
    std::vector<Colour> out;
    out.reserve(neurons_.size());
    for (const Neuron& n : neurons_) {
      std::uint8_t c[3];
      for (int k = 0; k < 3; ++k) {
        // Adds half a unit (8) before dropping the 4 fractional bits to round to nearest, then
        // clamps to a byte.
        const int v = (n.c[k] + (1 << (kColourShift - 1))) >> kColourShift;
        c[k] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
      out.push_back(Colour{c[0], c[1], c[2]});
    }
    return out;
  }

 private:
  // Finds the neuron nearest to the colour, but returns the one that wins after its bias for having
  // won rarely; neurons that win often are made less likely to win again so every neuron gets used.
  int contest(const int colour[3]) {
    int best = std::numeric_limits<int>::max();
    int best_biased = std::numeric_limits<int>::max();
    int best_index = 0;
    int best_biased_index = 0;
    const auto size = neurons_.size();
    for (std::size_t i = 0; i < size; ++i) {
      const Neuron& n = neurons_[i];
      const int distance = std::abs(n.c[0] - colour[0]) + std::abs(n.c[1] - colour[1]) + std::abs(n.c[2] - colour[2]);
      if (distance < best) {
        best = distance;
        best_index = static_cast<int>(i);
      }
      // The bias is shifted by 12 to bring it from frequency scale to colour scale.
      const int biased = distance - (bias_[i] >> (kFreqShift - kColourShift));
      if (biased < best_biased) {
        best_biased = biased;
        best_biased_index = static_cast<int>(i);
      }
      // Every neuron's frequency decays by 1/1024 and its bias grows by that share, so rarely
      // chosen neurons gain an edge; the plain nearest neuron then gets the boost and penalty
      // below, not the biased winner.
      const int share = freq_[i] >> kBetaShift;
      freq_[i] -= share;
      bias_[i] += share << kGammaShift;
    }
    freq_[static_cast<std::size_t>(best_index)] += kBeta;
    bias_[static_cast<std::size_t>(best_index)] -= kBetaGamma;
    return best_biased_index;
  }

  void move(int index, const int colour[3], int amount, int shift) {
    Neuron& n = neurons_[static_cast<std::size_t>(index)];
    for (int k = 0; k < 3; ++k) {
      // 64-bit product, so large rates times colour differences cannot overflow; division
      // truncates toward zero.
      const std::int64_t delta = std::int64_t{amount} * (n.c[k] - colour[k]);
      n.c[k] -= static_cast<int>(delta / (std::int64_t{1} << shift));
    }
  }

  void move_neighbours(int index, const int colour[3], int reach) {
    const int size = static_cast<int>(neurons_.size());
    // Exclusive bounds: low and high stop one past the reach or the ends of the network.
    const int low = std::max(index - reach, -1);
    const int high = std::min(index + reach, size);
    for (int d = 1; index + d < high || index - d > low; ++d) {
      const int amount = falloff_[static_cast<std::size_t>(d)];
      if (index + d < high) move(index + d, colour, amount, kRateFalloffShift);
      if (index - d > low) move(index - d, colour, amount, kRateFalloffShift);
    }
  }

  std::vector<Neuron> neurons_;
  std::vector<int> freq_;
  std::vector<int> bias_;
  std::vector<int> falloff_;
};

}  // namespace

Palette Palette::learn(std::span<const std::uint8_t> rgb, unsigned size, int speed) {
  size = std::clamp(size, 1u, 256u);
  speed = std::clamp(speed, 1, 30);
  Network network(size);
  network.train(rgb, speed);

  Palette palette;
  palette.colours_ = network.colours();
  std::stable_sort(palette.colours_.begin(), palette.colours_.end(),
                   [](const Colour& a, const Colour& b) { return a.g < b.g; });
  std::size_t at = 0;
  for (unsigned g = 0; g < 256; ++g) {
    while (at < palette.colours_.size() && palette.colours_[at].g < g) ++at;
    // First entry whose green is at least g, capped at the last index; greens {10, 40} give 1 for
    // g = 20 and, capped, 1 for g = 50.
    palette.start_[g] = static_cast<std::uint16_t>(std::min(at, palette.colours_.size() - 1));
  }
  return palette;
}

std::uint8_t Palette::nearest(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
  // Entries are sorted by green, so the search walks outwards from the first entry with this green and
  // stops in each direction once the green difference alone is no better than the best match.
  const int n = static_cast<int>(colours_.size());
  int best = std::numeric_limits<int>::max();
  int best_index = 0;
  int up = start_[g];
  int down = up - 1;
  while (up < n || down >= 0) {
    if (up < n) {
      const Colour& c = colours_[static_cast<std::size_t>(up)];
      const int dg = c.g - g;
      // Greens only grow upwards through the sorted entries, so once the green gap alone reaches
      // the best distance nothing further up can win.
      if (dg >= best) {
        up = n;
      } else {
        const int d = std::abs(dg) + std::abs(c.r - r) + std::abs(c.b - b);
        if (d < best) {
          best = d;
          best_index = up;
        }
        ++up;
      }
    }
    if (down >= 0) {
      const Colour& c = colours_[static_cast<std::size_t>(down)];
      const int dg = g - c.g;
      if (dg >= best) {
        down = -1;
      } else {
        const int d = std::abs(dg) + std::abs(c.r - r) + std::abs(c.b - b);
        if (d < best) {
          best = d;
          best_index = down;
        }
        --down;
      }
    }
  }
  // Fits a byte because learn clamps the palette to at most 256 entries.
  return static_cast<std::uint8_t>(best_index);
}

}  // namespace raster::neuquant
