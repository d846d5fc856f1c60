// Row filters and the per-row choice heuristics. BruteForce measures each candidate row by actually
// compressing it after a window of the rows already chosen, with a fast libdeflate level as the estimate.
#include "filters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "deflate.hpp"

namespace pngopt::detail {
namespace {

// BruteForce compresses the candidate row together with up to this many bytes of the rows before it,
// so the estimate sees the matches a real compressor would find nearby.
constexpr std::size_t kBruteWindow = 16 * 1024;

std::uint8_t fixed_type(FilterStrategy s) {
  switch (s) {
    case FilterStrategy::None: return 0;
    case FilterStrategy::Sub: return 1;
    case FilterStrategy::Up: return 2;
    case FilterStrategy::Average: return 3;
    case FilterStrategy::Paeth: return 4;
    default: return 255;
  }
}

double sum_c_log_c(const std::uint32_t* counts, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (counts[i] > 1) s += counts[i] * std::log2(static_cast<double>(counts[i]));
  return s;
}

// Scores the five filtered versions of a row; lower is better.
class RowScorer {
 public:
  explicit RowScorer(FilterStrategy strategy) : strategy_(strategy) {
    if (strategy == FilterStrategy::Bigrams) seen_.assign(65536, 0);
    if (strategy == FilterStrategy::BigramEntropy) counts_.assign(65536, 0);
  }

  double score(const std::uint8_t* f, std::size_t n) {
    switch (strategy_) {
      case FilterStrategy::MinSum: {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += f[i] < 128 ? f[i] : 256U - f[i];
        return static_cast<double>(sum);
      }
      case FilterStrategy::Entropy: {
        std::array<std::uint32_t, 256> hist{};
        for (std::size_t i = 0; i < n; ++i) ++hist[f[i]];
        return -sum_c_log_c(hist.data(), hist.size());
      }
      case FilterStrategy::Bigrams: {
        std::size_t distinct = 0;
        touched_.clear();
        for (std::size_t i = 1; i < n; ++i) {
          const std::size_t b = static_cast<std::size_t>(f[i - 1]) << 8 | f[i];
          if (!seen_[b]) {
            seen_[b] = 1;
            touched_.push_back(static_cast<std::uint16_t>(b));
            ++distinct;
          }
        }
        for (const std::uint16_t b : touched_) seen_[b] = 0;
        return static_cast<double>(distinct);
      }
      case FilterStrategy::BigramEntropy: {
        touched_.clear();
        for (std::size_t i = 1; i < n; ++i) {
          const std::size_t b = static_cast<std::size_t>(f[i - 1]) << 8 | f[i];
          if (counts_[b]++ == 0) touched_.push_back(static_cast<std::uint16_t>(b));
        }
        double s = 0;
        for (const std::uint16_t b : touched_) {
          if (counts_[b] > 1) s += counts_[b] * std::log2(static_cast<double>(counts_[b]));
          counts_[b] = 0;
        }
        return -s;
      }
      default: return 0;
    }
  }

 private:
  FilterStrategy strategy_;
  std::vector<std::uint8_t> seen_;
  std::vector<std::uint32_t> counts_;
  std::vector<std::uint16_t> touched_;
};

}  // namespace

void filter_row(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t n,
                std::size_t step, std::uint8_t* out) {
  switch (type) {
    case 0: std::memcpy(out, row, n); break;
    case 1:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (i >= step ? row[i - step] : 0));
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned left = i >= step ? row[i - step] : 0U;
        out[i] = static_cast<std::uint8_t>(row[i] - ((left + prev[i]) >> 1));
      }
      break;
    default:
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t left = i >= step ? row[i - step] : 0;
        const std::uint8_t upper_left = i >= step ? prev[i - step] : 0;
        out[i] = static_cast<std::uint8_t>(row[i] - paeth(left, prev[i], upper_left));
      }
      break;
  }
}

Bytes apply_filters(const RawImage& image, const std::vector<std::uint8_t>& choices) {
  Bytes out;
  apply_filters(image, choices, out);
  return out;
}

void apply_filters(const RawImage& image, const std::vector<std::uint8_t>& choices, Bytes& out) {
  const std::size_t stride = image.stride;
  const std::size_t step = image.filter_step();
  out.resize(static_cast<std::size_t>(image.height) * (stride + 1));
  const Bytes zero(stride, 0);
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.rows.data() + y * stride;
    const std::uint8_t* prev = y == 0 ? zero.data() : row - stride;
    std::uint8_t* o = out.data() + y * (stride + 1);
    o[0] = choices[y];
    filter_row(choices[y], row, prev, stride, step, o + 1);
  }
}

namespace {

// The rows a brute-force estimate looks back over: as many as fit in its window, at least one.
std::size_t window_rows(std::size_t stride) { return std::max<std::size_t>(1, kBruteWindow / (stride + 1)); }

// Filters rows [first, end) into `data` (row first at its start, each row led by its filter type byte) and
// `choices`. Brute force measures a row with the rows before it in `data`, so never with rows before `first`.
void filter_rows(const RawImage& image, FilterStrategy strategy, libdeflate_compressor* fast, std::size_t first,
                 std::size_t end, std::uint8_t* data, std::uint8_t* choices) {
  const std::size_t stride = image.stride;
  const std::size_t step = image.filter_step();
  const Bytes zero(stride, 0);
  Bytes candidates(5 * stride);
  Bytes scratch;
  RowScorer scorer(strategy);
  const bool brute = strategy == FilterStrategy::BruteForce && fast != nullptr;
  for (std::size_t y = first; y < end; ++y) {
    const std::uint8_t* row = image.rows.data() + y * stride;
    const std::uint8_t* prev = y == 0 ? zero.data() : row - stride;
    std::uint8_t* o = data + (y - first) * (stride + 1);
    std::uint8_t best = 0;
    double best_score = std::numeric_limits<double>::infinity();
    // Start of the window of earlier filtered rows the brute-force estimate compresses with this one.
    const std::uint8_t* window = o - std::min(y - first, window_rows(stride)) * (stride + 1);
    for (std::uint8_t t = 0; t < 5; ++t) {
      std::uint8_t* f = candidates.data() + t * stride;
      filter_row(t, row, prev, stride, step, f);
      double s = 0;
      if (brute) {
        o[0] = t;
        std::memcpy(o + 1, f, stride);
        const auto span = ByteView(window, static_cast<std::size_t>(o + 1 + stride - window));
        s = static_cast<double>(deflate_size(fast, span, scratch));
      } else {
        s = scorer.score(f, stride);
      }
      if (s < best_score) {
        best_score = s;
        best = t;
      }
    }
    choices[y - first] = best;
    o[0] = best;
    std::memcpy(o + 1, candidates.data() + best * stride, stride);
  }
}

}  // namespace

Filtered filter_image(const RawImage& image, FilterStrategy strategy, libdeflate_compressor* fast) {
  Filtered result;
  filter_image(image, strategy, fast, result);
  return result;
}

void filter_image(const RawImage& image, FilterStrategy strategy, libdeflate_compressor* fast, Filtered& out) {
  const std::uint8_t fixed = fixed_type(strategy);
  if (fixed != 255) {
    out.choices.assign(image.height, fixed);
    apply_filters(image, out.choices, out.data);
    return;
  }
  out.choices.resize(image.height);
  out.data.resize(image.height * (image.stride + 1));
  filter_rows(image, strategy, fast, 0, image.height, out.data.data(), out.choices.data());
}

std::size_t brute_force_bands(const RawImage& image, std::size_t most) {
  const std::size_t shortest = 8 * window_rows(image.stride);
  return std::clamp<std::size_t>(image.height / shortest, 1, std::max<std::size_t>(most, 1));
}

void filter_block(const RawImage& image, FilterStrategy strategy, libdeflate_compressor* fast, std::size_t begin,
                  std::size_t end, std::uint8_t* data, std::uint8_t* choices) {
  const std::size_t stride = image.stride;
  const std::uint8_t fixed = fixed_type(strategy);
  if (fixed != 255) {
    const Bytes zero(stride, 0);
    for (std::size_t y = begin; y < end; ++y) {
      const std::uint8_t* row = image.rows.data() + y * stride;
      std::uint8_t* o = data + (y - begin) * (stride + 1);
      choices[y - begin] = fixed;
      o[0] = fixed;
      filter_row(fixed, row, y == 0 ? zero.data() : row - stride, stride, image.filter_step(), o + 1);
    }
    return;
  }
  if (strategy != FilterStrategy::BruteForce) {
    filter_rows(image, strategy, fast, begin, end, data, choices);
    return;
  }
  // Brute force starts a window's worth of rows early, so the block's first rows are measured with earlier
  // rows as in one pass over the image; those rows are not part of the block.
  const std::size_t first = begin - std::min(begin, window_rows(stride));
  Bytes context((end - first) * (stride + 1));
  std::vector<std::uint8_t> context_choices(end - first);
  filter_rows(image, strategy, fast, first, end, context.data(), context_choices.data());
  const std::size_t skipped = begin - first;
  std::memcpy(data, context.data() + skipped * (stride + 1), (end - begin) * (stride + 1));
  std::memcpy(choices, context_choices.data() + skipped, end - begin);
}

void brute_force_band(const RawImage& image, libdeflate_compressor* fast, std::size_t band, std::size_t bands,
                      Filtered& whole) {
  const std::size_t begin = image.height * band / bands;
  const std::size_t end = image.height * (band + 1) / bands;
  filter_block(image, FilterStrategy::BruteForce, fast, begin, end, whole.data.data() + begin * (image.stride + 1),
               whole.choices.data() + begin);
}

// The band's rows with the window before them, filtered; the five candidates of a row and the zero row; and the
// estimate's output for a window and a row.
std::size_t brute_force_band_bytes(const RawImage& image, std::size_t bands) {
  const std::size_t row = image.stride + 1;
  const std::size_t window = window_rows(image.stride);
  const std::size_t rows = (image.height + bands - 1) / bands + window;
  return rows * row + 6 * image.stride + libdeflate_deflate_compress_bound(nullptr, (window + 1) * row);
}

}  // namespace pngopt::detail
