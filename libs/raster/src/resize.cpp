// Exact resizing: nearest neighbour, and a separable Lanczos3 that widens its kernel by the shrink factor.
// Lanczos3 runs both passes in float over a ring of prepared rows as tall as the vertical filter, so the
// whole intermediate image never exists; the pass order is whichever needs fewer multiply-adds.
#include "raster/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>
#include <vector>

#include "layout_dispatch.hpp"

namespace raster {
namespace {

using detail::LayoutTag;

// ---- nearest neighbour ----

// floor((i + 0.5) * src / dst), in integers so no rounding can move a sample to a neighbour.
std::vector<std::uint32_t> nearest_indices(std::uint32_t src, std::uint32_t dst) {
  std::vector<std::uint32_t> indices(dst);
  for (std::uint32_t i = 0; i < dst; ++i) {
    const std::uint64_t index = ((2 * std::uint64_t{i} + 1) * src) / (2 * std::uint64_t{dst});
    indices[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(index, src - 1));
  }
  return indices;
}

template <typename Tag>
void resize_nearest(const Image& image, Image& result) {
  using T = typename Tag::Sample;
  constexpr unsigned kC = Tag::kChannels;
  const auto xs = nearest_indices(image.width(), result.width());
  const auto ys = nearest_indices(image.height(), result.height());
  const auto src = detail::samples_of<T>(image);
  const auto dst = detail::samples_of<T>(result);
  const std::size_t src_row = image.row_samples();
  const std::size_t dst_row = result.row_samples();
  for (std::uint32_t y = 0; y < result.height(); ++y) {
    T* out = dst.data() + y * dst_row;
    if (y > 0 && ys[y] == ys[y - 1]) {
      std::memcpy(out, out - dst_row, dst_row * sizeof(T));
      continue;
    }
    const T* in = src.data() + ys[y] * src_row;
    for (std::uint32_t x = 0; x < result.width(); ++x) {
      const T* p = in + std::size_t{xs[x]} * kC;
      for (unsigned c = 0; c < kC; ++c) out[std::size_t{x} * kC + c] = p[c];
    }
  }
}

// ---- Lanczos3 ----

constexpr double kLobes = 3.0;

double lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-12) return 1.0;
  if (x >= kLobes) return 0.0;
  const double pix = std::numbers::pi * x;
  return kLobes * std::sin(pix) * std::sin(pix / kLobes) / (pix * pix);
}

// The filter of one dimension: every output sample reads `taps` consecutive inputs from its own start,
// the same count for all, so the inner loops have one shape. Windows near the edges are shifted inwards
// and padded with zero weights.
struct Taps {
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> start;
  std::vector<float> weights;  // output-major, `taps` per output
};

// One input of weight 1 per output: an unscaled dimension passes through exactly.
Taps identity_taps(std::uint32_t size) {
  Taps result;
  result.taps = 1;
  result.start.resize(size);
  for (std::uint32_t i = 0; i < size; ++i) result.start[i] = i;
  result.weights.assign(size, 1.0f);
  return result;
}

Taps lanczos_taps(std::uint32_t src, std::uint32_t dst) {
  if (src == dst) return identity_taps(src);
  const double scale = static_cast<double>(src) / static_cast<double>(dst);
  const double widen = std::max(1.0, scale);
  const double support = kLobes * widen;
  const auto last = static_cast<std::int64_t>(src) - 1;

  auto window = [&](std::uint32_t i) {
    const double centre = (static_cast<double>(i) + 0.5) * scale - 0.5;
    // Inputs at exactly `support` away have weight zero, so the window is open at both ends.
    const auto lo = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - support)) + 1, 0, last);
    const auto hi = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + support)) - 1, 0, last);
    return std::pair{lo, std::max(lo, hi)};
  };

  std::int64_t taps = 1;
  for (std::uint32_t i = 0; i < dst; ++i) {
    const auto [lo, hi] = window(i);
    taps = std::max(taps, hi - lo + 1);
  }

  Taps result;
  result.taps = static_cast<std::uint32_t>(taps);
  result.start.resize(dst);
  result.weights.assign(std::size_t{dst} * result.taps, 0.0f);
  std::vector<double> w(result.taps);
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double centre = (static_cast<double>(i) + 0.5) * scale - 0.5;
    const auto [lo, hi] = window(i);
    const std::int64_t start = std::min(lo, static_cast<std::int64_t>(src) - taps);
    double sum = 0.0;
    for (std::int64_t k = 0; k < taps; ++k) {
      const std::int64_t j = start + k;
      const double weight = (j >= lo && j <= hi) ? lanczos3((static_cast<double>(j) - centre) / widen) : 0.0;
      w[static_cast<std::size_t>(k)] = weight;
      sum += weight;
    }
    float* out = result.weights.data() + std::size_t{i} * result.taps;
    if (std::abs(sum) < 1e-12) {
      // Cannot happen for a Lanczos window holding its centre; the nearest input is the safe answer.
      const auto nearest = std::clamp<std::int64_t>(std::llround(centre), start, start + taps - 1);
      out[nearest - start] = 1.0f;
    } else {
      for (std::int64_t k = 0; k < taps; ++k) {
        out[k] = static_cast<float>(w[static_cast<std::size_t>(k)] / sum);
      }
    }
    result.start[i] = static_cast<std::uint32_t>(start);
  }
  return result;
}

// Four float lanes (GCC and Clang vector extension): one pixel of up to four channels per operation.
using Lanes = float __attribute__((vector_size(16)));

inline Lanes load_lanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store_lanes(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// Rows handed to filter_row carry this many spare floats, so a three-channel pixel can be read as four lanes.
constexpr std::size_t kRowPadding = 4;

template <unsigned C>
void filter_row(const float* __restrict in, float* __restrict out, const Taps& taps) {
  const std::uint32_t n = taps.taps;
  const std::size_t outputs = taps.start.size();
  const float* weights = taps.weights.data();
  if constexpr (C >= 3) {
    for (std::size_t x = 0; x < outputs; ++x) {
      const float* w = weights + x * n;
      const float* p = in + std::size_t{taps.start[x]} * C;
      // Two accumulators hide the latency of the additions.
      Lanes even{};
      Lanes odd{};
      std::uint32_t k = 0;
      for (; k + 1 < n; k += 2) {
        even += w[k] * load_lanes(p + std::size_t{k} * C);
        odd += w[k + 1] * load_lanes(p + std::size_t{k + 1} * C);
      }
      if (k < n) even += w[k] * load_lanes(p + std::size_t{k} * C);
      const Lanes sum = even + odd;
      if constexpr (C == 4) {
        store_lanes(out + x * C, sum);
      } else {
        for (unsigned c = 0; c < C; ++c) out[x * C + c] = sum[c];
      }
    }
  } else {
    for (std::size_t x = 0; x < outputs; ++x) {
      const float* w = weights + x * n;
      const float* p = in + std::size_t{taps.start[x]} * C;
      float acc[C] = {};
      for (std::uint32_t k = 0; k < n; ++k) {
        for (unsigned c = 0; c < C; ++c) acc[c] += w[k] * p[std::size_t{k} * C + c];
      }
      for (unsigned c = 0; c < C; ++c) out[x * C + c] = acc[c];
    }
  }
}

// Weighted sum of rows into `out`, rows and weights in tap order. Blocks of 32 floats stay in registers
// across all taps instead of going through memory once per tap.
void combine_rows(const float* const* rows, const float* weights, std::uint32_t n, float* __restrict out,
                  std::size_t count) {
  constexpr std::size_t kBlock = 8;
  std::size_t i = 0;
  for (; i + kBlock * 4 <= count; i += kBlock * 4) {
    Lanes acc[kBlock] = {};
    for (std::uint32_t k = 0; k < n; ++k) {
      const float* r = rows[k] + i;
      const float w = weights[k];
      for (std::size_t b = 0; b < kBlock; ++b) acc[b] += w * load_lanes(r + b * 4);
    }
    for (std::size_t b = 0; b < kBlock; ++b) store_lanes(out + i + b * 4, acc[b]);
  }
  for (; i < count; ++i) {
    float acc = 0.0f;
    for (std::uint32_t k = 0; k < n; ++k) acc += weights[k] * rows[k][i];
    out[i] = acc;
  }
}

template <typename T>
void load_row(const T* __restrict in, float* __restrict out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]);
}

template <typename T>
void store_row(const float* __restrict in, T* __restrict out, std::size_t count) {
  if constexpr (std::is_same_v<T, float>) {
    std::memcpy(out, in, count * sizeof(float));
  } else {
    constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
    for (std::size_t i = 0; i < count; ++i) {
      const float v = in[i] + 0.5f;
      out[i] = static_cast<T>(std::clamp(v, 0.0f, kMax));
    }
  }
}

template <typename Tag>
void resize_lanczos(const Image& image, Image& result) {
  using T = typename Tag::Sample;
  constexpr unsigned kC = Tag::kChannels;
  const std::uint32_t sw = image.width();
  const std::uint32_t sh = image.height();
  const std::uint32_t dw = result.width();
  const std::uint32_t dh = result.height();
  const bool scale_x = sw != dw;
  const Taps hx = scale_x ? lanczos_taps(sw, dw) : Taps{};
  const Taps vy = lanczos_taps(sh, dh);

  // Horizontal first filters every source row once; vertical first filters only the output rows but
  // combines the wider source rows. Both read each source row once through the ring.
  const auto f = [](std::uint32_t v) { return static_cast<double>(v); };
  const double tx = scale_x ? f(hx.taps) : 0.0;
  const double cost_h_first = f(sh) * f(dw) * tx + f(dh) * f(dw) * f(vy.taps);
  const double cost_v_first = f(dh) * f(sw) * f(vy.taps) + f(dh) * f(dw) * tx;
  const bool horizontal_first = !scale_x || cost_h_first <= cost_v_first;

  const std::size_t src_row = std::size_t{sw} * kC;
  const std::size_t dst_row = std::size_t{dw} * kC;
  const std::size_t ring_row = horizontal_first ? dst_row : src_row;
  const std::uint32_t slots = vy.taps;
  std::vector<float> ring(ring_row * slots);
  std::vector<float> loaded(scale_x && horizontal_first ? src_row + kRowPadding : 0);
  std::vector<float> combined(ring_row + kRowPadding);
  std::vector<float> filtered(scale_x && !horizontal_first ? dst_row : 0);
  std::vector<const float*> rows(slots);

  const T* src = detail::samples_of<T>(image).data();
  T* dst = detail::samples_of<T>(result).data();
  std::int64_t prepared = -1;  // the last source row in the ring
  for (std::uint32_t y = 0; y < dh; ++y) {
    const std::uint32_t first = vy.start[y];
    const std::int64_t last = std::int64_t{first} + slots - 1;
    for (std::int64_t r = std::max<std::int64_t>(prepared + 1, first); r <= last; ++r) {
      float* slot = ring.data() + static_cast<std::size_t>(r % slots) * ring_row;
      const T* in = src + static_cast<std::size_t>(r) * src_row;
      if (scale_x && horizontal_first) {
        load_row(in, loaded.data(), src_row);
        filter_row<kC>(loaded.data(), slot, hx);
      } else {
        load_row(in, slot, src_row);
      }
    }
    prepared = std::max(prepared, last);
    for (std::uint32_t k = 0; k < slots; ++k) {
      rows[k] = ring.data() + static_cast<std::size_t>((first + k) % slots) * ring_row;
    }
    combine_rows(rows.data(), vy.weights.data() + std::size_t{y} * slots, slots, combined.data(), ring_row);
    const float* out = combined.data();
    if (scale_x && !horizontal_first) {
      filter_row<kC>(combined.data(), filtered.data(), hx);
      out = filtered.data();
    }
    store_row(out, dst + std::size_t{y} * dst_row, dst_row);
  }
}

}  // namespace

Image resize_exact(const Image& image, std::uint32_t width, std::uint32_t height, Filter filter) {
  if (image.width() == width && image.height() == height) return image;
  Image result = detail::blank_image(width, height, image.layout());
  // An empty source leaves the zero-filled target; an unaddressable target stays empty.
  if (result.pixel_count() == 0 || image.pixel_count() == 0) return result;
  detail::with_layout(image.layout(), [&](auto tag) {
    if (filter == Filter::Nearest) {
      resize_nearest<decltype(tag)>(image, result);
    } else {
      resize_lanczos<decltype(tag)>(image, result);
    }
  });
  return result;
}

}  // namespace raster
