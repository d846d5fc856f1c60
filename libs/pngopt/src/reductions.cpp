// Analysis of the pixels and the reductions built on it.
#include "reductions.hpp"

#include <algorithm>
#include <memory>
#include <numeric>

namespace pngopt::detail {
namespace {

// Packs an RGBA16 pixel into one key with red in the top 16 bits and alpha in the bottom; channel
// reads sample c back, 0 being red and 3 alpha.
constexpr std::uint64_t pack(const std::uint16_t* p) {
  return static_cast<std::uint64_t>(p[0]) << 48 | static_cast<std::uint64_t>(p[1]) << 32 |
         static_cast<std::uint64_t>(p[2]) << 16 | p[3];
}
constexpr std::uint16_t channel(std::uint64_t colour, unsigned c) {
  return static_cast<std::uint16_t>(colour >> (48 - 16 * c));
}

// A small open-addressing set of at most 257 colours, giving each its number.
class ColourTable {
 public:
  static constexpr std::size_t kLimit = 256;

  // The colour's number, or -1 when it would be colour 257.
  int find_or_add(std::uint64_t colour) {
    // Linear probing from the hashed slot; at most 256 of the 1024 slots are ever used, so an
    // empty slot is always reached.
    std::size_t slot = hash(colour);
    while (used_[slot]) {
      if (keys_[slot] == colour) return numbers_[slot];
      slot = (slot + 1) & (kSize - 1);
    }
    // The limit is checked only after the lookup, so colours already in the table are still found
    // once it is full.
    if (colours.size() == kLimit) return -1;
    used_[slot] = true;
    keys_[slot] = colour;
    numbers_[slot] = static_cast<int>(colours.size());
    colours.push_back(colour);
    return numbers_[slot];
  }

  // Colours in order of first appearance; a colour's number is its position here.
  std::vector<std::uint64_t> colours;

 private:
  static constexpr std::size_t kSize = 1024;
  // Keeps the top 10 bits of a multiplicative hash, so slots fall in 0 to 1023, matching kSize.
  static std::size_t hash(std::uint64_t c) { return static_cast<std::size_t>((c * 0x9E3779B97F4A7C15ULL) >> 54); }
  std::array<bool, kSize> used_{};
  std::array<std::uint64_t, kSize> keys_{};
  std::array<int, kSize> numbers_{};
};

bool has_alpha(std::uint8_t ct) { return ct == kGreyAlpha || ct == kRgba; }

}  // namespace

// One pass over the canonical RGBA16 pixels gathers every property the reductions test, plus a
// colour number per pixel while there are at most 256 colours; a second pass runs only to confirm
// a transparent key.
Analysis analyse(const std::vector<std::uint16_t>& rgba, std::uint32_t width, std::uint32_t height) {
  Analysis a;
  a.width = width;
  a.height = height;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  bool binary_alpha = true;
  bool key_ok = true;
  std::optional<std::array<std::uint16_t, 3>> key;
  bool depth4 = true;
  bool depth2 = true;
  bool depth1 = true;
  auto table = std::make_unique<ColourTable>();
  bool few_colours = true;
  a.indices.resize(pixels);
  std::uint64_t last = 0;
  bool have_last = false;
  std::uint8_t last_index = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint16_t* p = rgba.data() + 4 * i;
    for (int c = 0; c < 4; ++c)
      if ((p[c] >> 8) != (p[c] & 0xff)) a.fits8 = false;
    if (p[3] != 65535) {
      a.opaque = false;
      if (p[3] != 0) binary_alpha = false;
    }
    if (p[0] != p[1] || p[1] != p[2]) a.grey = false;
    const unsigned v = p[0] >> 8;
    // Only red's high byte is tested: 4-bit levels are multiples of 17, 2-bit of 85, 1-bit of 255;
    // these results are used only once the target is 8-bit grey.
    if (v % 17 != 0) depth4 = false;
    if (v % 85 != 0) depth2 = false;
    if (v % 255 != 0) depth1 = false;
    // Every fully transparent pixel must share one RGB value for alpha to become a colour key.
    if (p[3] == 0 && key_ok) {
      const std::array<std::uint16_t, 3> c{p[0], p[1], p[2]};
      if (!key) key = c;
      else if (*key != c) key_ok = false;
    }
    if (few_colours) {
      const std::uint64_t colour = pack(p);
      // A pixel equal to the previous one reuses its number without a table lookup.
      if (!have_last || colour != last) {
        const int n = table->find_or_add(colour);
        if (n < 0) {
          few_colours = false;
          // On the 257th colour numbering stops for good, and the index vector is dropped after
          // the loop.
          continue;
        }
        last = colour;
        have_last = true;
        last_index = static_cast<std::uint8_t>(n);
      }
      a.indices[i] = last_index;
    }
  }
  a.grey_depth = depth1 ? 1 : depth2 ? 2 : depth4 ? 4 : 8;
  // The key is kept only when alpha is 0 or 65535 throughout, the transparent pixels share one
  // colour, and no opaque pixel has that colour, since such a pixel would turn transparent.
  if (!a.opaque && binary_alpha && key_ok && key) {
    bool clash = false;
    for (std::size_t i = 0; i < pixels && !clash; ++i) {
      const std::uint16_t* p = rgba.data() + 4 * i;
      clash = p[3] != 0 && p[0] == (*key)[0] && p[1] == (*key)[1] && p[2] == (*key)[2];
    }
    if (!clash) a.key = key;
  }
  if (few_colours) {
    a.colours = std::move(table->colours);
    a.counts.assign(a.colours.size(), 0);
    // counts[n] is how many pixels use colour n, for frequency ordering of the palette.
    for (const std::uint8_t n : a.indices) ++a.counts[n];
  } else {
    a.indices.clear();
    a.indices.shrink_to_fit();
  }
  return a;
}

Target full_target() { return Target{kRgba, 16, std::nullopt, {}}; }

// Applies only to 16-bit targets whose every sample fits in 8 bits.
std::optional<Target> reduce_to_8bit(const Analysis& a, const Target& t) {
  if (t.bit_depth != 16 || !a.fits8) return std::nullopt;
  Target r = t;
  r.bit_depth = 8;
  return r;
}

std::optional<Target> drop_alpha(const Analysis& a, const Target& t) {
  if (!has_alpha(t.colour_type)) return std::nullopt;
  // Alpha can go when the image is opaque or its transparency fits a single colour key.
  if (!a.opaque && !a.key) return std::nullopt;
  Target r = t;
  r.colour_type = t.colour_type == kRgba ? kRgb : kGrey;
  if (!a.opaque) r.key = a.key;
  return r;
}

std::optional<Target> to_grey(const Analysis& a, const Target& t) {
  // Grey targets keep any key; since every pixel is grey, its three components are equal.
  if (!a.grey || (t.colour_type != kRgb && t.colour_type != kRgba)) return std::nullopt;
  Target r = t;
  r.colour_type = t.colour_type == kRgba ? kGreyAlpha : kGrey;
  return r;
}

std::optional<Target> reduce_grey_depth(const Analysis& a, const Target& t) {
  if (t.colour_type != kGrey || t.bit_depth != 8 || a.grey_depth >= 8) return std::nullopt;
  // The key is one of the pixels' colours, so it fits wherever they do.
  Target r = t;
  r.bit_depth = static_cast<std::uint8_t>(a.grey_depth);
  return r;
}

// Applies the reductions in a fixed order, each to the previous result; reduce_grey_depth needs an
// 8-bit grey target, so the depth and grey steps come first. A 16-bit opaque grey image whose
// samples are all multiples of 0x5555 ends as 2-bit grey.
Target reduce_truecolour(const Analysis& a) {
  Target t = full_target();
  for (const auto step : {reduce_to_8bit, drop_alpha, to_grey, reduce_grey_depth})
    if (auto r = step(a, t)) t = std::move(*r);
  return t;
}

std::optional<Target> to_palette(const Analysis& a, PaletteOrder order) {
  // Needs the colour list, present only for at most 256 colours, and 8-bit samples, since palette
  // entries hold 8 bits.
  if (a.colours.empty() || !a.fits8) return std::nullopt;
  const std::size_t n = a.colours.size();
  std::vector<std::size_t> slots(n);
  std::iota(slots.begin(), slots.end(), std::size_t{0});
  const auto luma = [&](std::size_t i) {
    const std::uint64_t c = a.colours[i];
    return 299U * channel(c, 0) + 587U * channel(c, 1) + 114U * channel(c, 2);
  };
  // Entries with any transparency go first, then by descending use or ascending luma; the stable
  // sort keeps first-appearance order among ties.
  std::stable_sort(slots.begin(), slots.end(), [&](std::size_t x, std::size_t y) {
    const bool tx = channel(a.colours[x], 3) != 65535;
    const bool ty = channel(a.colours[y], 3) != 65535;
    if (tx != ty) return tx;
    if (order == PaletteOrder::Frequency) return a.counts[x] > a.counts[y];
    return luma(x) < luma(y);
  });
  Target t;
  t.colour_type = kPalette;
  // The smallest depth whose index range holds n colours: 3 colours give 2 bits, 17 give 8.
  t.bit_depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
  t.order.assign(n, 0);
  // order maps colour number to palette slot, the inverse of `slots`.
  for (std::size_t s = 0; s < n; ++s) t.order[slots[s]] = static_cast<std::uint8_t>(s);
  return t;
}

// Builds a candidate image from the canonical pixels for a target: palette, key and packed rows,
// each sample reduced to the target depth.
Candidate encode(const std::vector<std::uint16_t>& rgba, const Analysis& a, const Target& t) {
  Candidate c;
  RawImage& img = c.image;
  img.width = a.width;
  img.height = a.height;
  img.bit_depth = t.bit_depth;
  img.colour_type = t.colour_type;
  img.stride = (static_cast<std::size_t>(a.width) * img.bits_per_pixel() + 7) / 8;  // checked by the decoder
  // Zeroed because sub-byte samples are ORed into place.
  img.rows.assign(img.stride * a.height, 0);
  const unsigned depth = t.bit_depth;
  if (t.colour_type == kPalette) {
    c.colours.palette.resize(t.order.size());
    for (std::size_t i = 0; i < t.order.size(); ++i) {
      // Colour i lands at palette slot order[i], with each channel's high byte.
      auto& e = c.colours.palette[t.order[i]];
      for (unsigned ch = 0; ch < 4; ++ch) e[ch] = static_cast<std::uint8_t>(channel(a.colours[i], ch) >> 8);
    }
  }
  const unsigned max = (1U << (depth == 16 ? 16 : depth)) - 1U;
  // A 16-bit canonical sample at the target depth (exact: the reductions made sure it fits).
  const auto down = [&](std::uint16_t v) -> unsigned {
    if (depth == 16) return v;
    // Reduces by the step between depth levels: at depth 2, 255 / 3 = 85, so 0xAAAA becomes 170 /
    // 85 = 2.
    return (static_cast<unsigned>(v) >> 8) / (255U / max);
  };
  if (t.key) {
    // Grey keys use only their first entry.
    const unsigned channels = t.colour_type == kGrey ? 1 : 3;
    std::array<std::uint16_t, 3> key{};
    for (unsigned ch = 0; ch < channels; ++ch) key[ch] = static_cast<std::uint16_t>(down((*t.key)[ch]));
    c.colours.key = key;
  }
  const unsigned channels = channel_count(t.colour_type);
  // Channels of the RGBA pixel written, in order, for each colour type.
  const auto source_channel = [&](unsigned k) -> unsigned {
    switch (t.colour_type) {
      case kGrey: return 0;
      case kGreyAlpha: return k == 0 ? 0 : 3;
      default: return k;
    }
  };
  for (std::uint32_t y = 0; y < a.height; ++y) {
    std::uint8_t* row = img.rows.data() + static_cast<std::size_t>(y) * img.stride;
    for (std::size_t x = 0; x < a.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * a.width + x;
      const std::uint16_t* p = rgba.data() + 4 * i;
      for (unsigned k = 0; k < channels; ++k) {
        // Palette pixels write their slot, looked up from the colour number kept by analyse.
        const unsigned v = t.colour_type == kPalette ? t.order[a.indices[i]] : down(p[source_channel(k)]);
        const std::size_t sample = x * channels + k;
        if (depth == 16) {
          row[2 * sample] = static_cast<std::uint8_t>(v >> 8);
          row[2 * sample + 1] = static_cast<std::uint8_t>(v);
        } else if (depth == 8) {
          row[sample] = static_cast<std::uint8_t>(v);
        } else {
          const std::size_t bit = sample * depth;
          // Packed from the most significant bit, matching how packed_value reads it.
          const unsigned shift = 8U - depth - static_cast<unsigned>(bit % 8);
          row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (v << shift));
        }
      }
    }
  }
  return c;
}

}  // namespace pngopt::detail
