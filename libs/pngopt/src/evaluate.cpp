// Large images are judged in two rounds: a fast libdeflate level ranks all trials (on a sample of the rows
// when the image is larger still), and only brute force, when it is near the front, or else the one or two at
// the front get the slow final compression, a very large stream in pieces on several threads. Small images
// compress each distinct filtering once, the few best of a middle level at the final level; tiny ones then
// try other levels on their best few trials only.
// Final compressions are given the best size so far as their output limit, so a losing attempt ends
// without a result.
#include "evaluate.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "deflate.hpp"
#include "deflate_join.hpp"
#include "filters.hpp"
#include "worker_pool.hpp"

namespace pngopt::detail {
namespace {

constexpr int kBruteLevel = 1;
// Large images' brute force is split into at most this many bands of rows.
constexpr std::size_t kBruteForceBands = 8;
constexpr int kEstimateLevel = 5;
constexpr int kFirstNearOptimalLevel = 10;
// Images with at least twice kSampleTarget bytes of filtered data are ranked on a sample of it: blocks of
// rows of about kSampleBlock bytes, evenly spread, about kSampleTarget bytes in all. Filtering and
// estimating the whole image for every trial cost more than the final compression, and the sample ranks
// trials as the whole does (the same bytes on every large image of the bench corpus down to a quarter of
// this); the finalists are then filtered in full.
constexpr std::size_t kSampleBlock = 64 * 1024;
constexpr std::size_t kSampleTarget = 512 * 1024;
// Small images' trials are screened at this level when there are more than kSmallFinalists distinct ones,
// and only that many of the best go on to the final level: on short streams its optimal parsing costs ten
// to twenty times as much, and the screen's order of the leaders is close enough that the winner is among them.
constexpr int kSmallScreenLevel = 7;
constexpr std::size_t kSmallFinalists = 6;
// Filtered data up to this size is tried at every libdeflate level, by this many of its best trials.
constexpr std::size_t kTinyImage = 16 * 1024;
constexpr std::size_t kTinyLevelTrials = 4;
// Trials whose estimate is within this fraction of the best estimate reach the final round, at most this
// many of them: the fast level's ranking of the leaders nearly always holds at the final level...
constexpr double kFinalistMargin = 0.005;
constexpr std::size_t kMaxFinalists = 2;
// ...except on streams that shrink to less than this fraction of their size (long runs of repeated rows),
// where the final level reorders trials a few percent apart and libdeflate's near-optimal levels disagree by
// as much; there more trials reach the final round, and the leader is tried at every near-optimal level.
constexpr std::size_t kRepetitiveRatio = 16;
constexpr double kRepetitiveFinalistMargin = 0.03;
constexpr std::size_t kMaxRepetitiveFinalists = 4;
// Brute force further behind the leader than this at the fast level does not reach the final round of an
// ordinary stream. On a wide set of palette screenshots, diagrams and photos its final size moved against the
// leader's by 6 % at most from where the fast level put it, and brute force 6 to 18 % behind always lost, by
// 7 to 16 %; its final compression was the most expensive one of those images.
constexpr double kBruteForceReach = 0.08;
// Final compressions of at least twice this much filtered data are split into pieces of at least this size,
// at most kMaxPieces a job and kPieceBudget over all of the round's jobs. The count depends on the streams and
// the number of jobs, never on the threads, so the result does not either. Each piece after the first costs up to
// about a kilobyte (a fresh window and block), a small price only on large streams: a fifth of a percent on a
// large palette image, whose single level-12 compression would otherwise keep the result waiting a second.
// Streams of one byte a pixel or less take pieces of half the size, twice as many at most: such an image has a
// third or a quarter of the bytes of a truecolour one as large and would get as few pieces, and a palette
// image's three megabyte-sized pieces still kept the result waiting two thirds of a second; six cost it well
// under half a percent more bytes.
constexpr std::size_t kMinPiece = 1024 * 1024;
constexpr std::size_t kMinNarrowPiece = kMinPiece / 2;
constexpr std::size_t kMaxPieces = 4;
constexpr std::size_t kMaxNarrowPieces = 2 * kMaxPieces;
constexpr std::size_t kPieceBudget = 8;
// Filtered data up to this size is also given to zlib itself, whose parsing now and then wins by a few bytes.
constexpr std::size_t kZlibTrialImage = 64 * 1024;
// When brute force is asked for, tiny images are refined afterwards, one row's filter at a time, while
// rows × filtered bytes stays under this (each step is a full compression).
constexpr std::size_t kRefineWork = 200'000;
// The level that screens each refinement step, and by how many bytes a step may look worse there and still
// be tried at the final level.
constexpr int kRefineScreenLevel = 6;
constexpr std::size_t kRefineScreenSlack = 3;
// The compressors a thread beyond the trials' holds in the final rounds besides its band or piece, rounded up:
// in the brute-force bands libdeflate 1.14's fastest (202,759 bytes), which it keeps, and for the pieces its
// near-optimal one as well (9,009,543 bytes at levels 10 to 12).
constexpr std::uint64_t kBandCompressor = 256 * 1024;
constexpr std::uint64_t kPieceCompressors = 9'300'000;

struct Trial {
  std::size_t order;  // position in candidates × strategies, the tie-breaker
  std::size_t candidate;
  FilterStrategy strategy;
  std::vector<std::uint8_t> choices;
  std::size_t estimate = std::numeric_limits<std::size_t>::max();
  bool ran = false;
  // An earlier trial on the same candidate chose the very same filters (small images only): this one's
  // stream would be the same, so it is not compressed again and takes that trial's size.
  std::optional<std::size_t> same_as;
};

// Per-thread compressors, made on first use, and the buffers every trial on the thread filters into and
// estimates with, reused rather than a new image-sized buffer cleared for each trial.
// A thread holds one near-optimal compressor at a time (about 9 MB each, against well under 1 MB for the
// other levels): with two or three of them alive, the memory freed at the end of a call is more than the
// allocator keeps, so it goes back to the system and the next file on the thread faults in fresh pages
// for every compressor again. One at a time stays below that, and a switch reuses the block just freed.
class Workers {
 public:
  explicit Workers(unsigned threads) : slots_(threads), filtered_(threads), scratch_(threads) {}

  libdeflate_compressor* get(unsigned worker, int level) {
    auto& slot = slots_[worker];
    auto& c = slot[static_cast<std::size_t>(level)];
    if (!c) {
      if (level >= kFirstNearOptimalLevel)
        for (int other = kFirstNearOptimalLevel; other < static_cast<int>(slot.size()); ++other)
          slot[static_cast<std::size_t>(other)].reset();
      c = make_compressor(level);
    }
    return c.get();
  }

  Filtered& filtered(unsigned worker) { return filtered_[worker]; }
  Bytes& scratch(unsigned worker) { return scratch_[worker]; }

 private:
  std::vector<std::array<Compressor, 13>> slots_;
  std::vector<Filtered> filtered_;
  std::vector<Bytes> scratch_;
};

class BestSoFar {
 public:
  // The most image data a trial with this overhead may produce and still win or tie.
  std::size_t limit(std::size_t overhead) const {
    const std::size_t total = total_.load(std::memory_order_relaxed);
    return total == std::numeric_limits<std::size_t>::max() ? total : total > overhead ? total - overhead : 0;
  }
  void offer(std::size_t order, std::size_t overhead, std::size_t candidate, FilterStrategy strategy, Bytes zlib) {
    if (zlib.empty()) return;
    const std::size_t total = zlib.size() + overhead;
    std::lock_guard lock(mutex_);
    if (best_ && (total > best_total_ || (total == best_total_ && order > best_order_))) return;
    total_.store(total, std::memory_order_relaxed);
    best_total_ = total;
    best_order_ = order;
    best_ = Best{candidate, strategy, std::move(zlib)};
  }
  std::optional<Best> take() { return std::move(best_); }
  std::optional<std::size_t> leading_candidate() {
    std::lock_guard lock(mutex_);
    if (!best_) return std::nullopt;
    return best_->candidate;
  }

 private:
  std::atomic<std::size_t> total_{std::numeric_limits<std::size_t>::max()};
  std::mutex mutex_;
  std::size_t best_total_ = 0;
  std::size_t best_order_ = 0;
  std::optional<Best> best_;
};

}  // namespace

unsigned thread_count(unsigned requested) {
  if (requested != 0) return std::min(requested, Options::kMaxParallelTrials);
  return std::clamp(std::thread::hardware_concurrency(), 1U, Options::kMaxParallelTrials);
}

// Hill-climbing on the winner: each row in turn tries the other four filter types, keeping a change
// whenever the whole stream, compressed at the final level, gets smaller. A change is only tried at the final
// level when a fast level does not find it clearly worse, which skips most of the slow compressions and
// very few of the changes that pay.
std::vector<std::uint8_t> refine(const RawImage& image, std::vector<std::uint8_t> choices, libdeflate_compressor* c,
                                 libdeflate_compressor* screen, Best& best) {
  const std::size_t stride = image.stride;
  const std::size_t step = image.filter_step();
  Bytes data = apply_filters(image, choices);
  const Bytes zero(stride, 0);
  Bytes scratch;
  std::size_t screened = deflate_size(screen, data, scratch);
  for (int pass = 0; pass < 2; ++pass) {
    bool changed = false;
    for (std::size_t y = 0; y < image.height; ++y) {
      const std::uint8_t* row = image.rows.data() + y * stride;
      const std::uint8_t* prev = y == 0 ? zero.data() : row - stride;
      std::uint8_t* out = data.data() + y * (stride + 1);
      const std::uint8_t kept = choices[y];
      for (std::uint8_t t = 0; t < 5; ++t) {
        if (t == kept) continue;
        out[0] = t;
        filter_row(t, row, prev, stride, step, out + 1);
        const std::size_t estimate = deflate_size(screen, data, scratch);
        if (estimate >= screened + kRefineScreenSlack) continue;
        Bytes z = zlib_compress(c, data, best.zlib.size() - 1, scratch);
        if (!z.empty()) {
          screened = estimate;
          best.zlib = std::move(z);
          choices[y] = t;
          changed = true;
        }
      }
      out[0] = choices[y];
      filter_row(choices[y], row, prev, stride, step, out + 1);
    }
    if (!changed) break;
  }
  return choices;
}

namespace {

// One evaluation: its trials, the pool and per-thread compressors they run on, and the best result so far.
struct Evaluation {
  const std::vector<Entry>& candidates;
  int level;
  WorkerPool& pool;
  Widths widths;
  Workers workers;
  BestSoFar best;
  std::vector<Trial> trials;
  bool small = false;
  std::vector<const Trial*> every_level;  // trials tiny_levels_round tried at every level
  // Large images' row blocks [begin, end) the ranking looks at; empty: every row.
  std::vector<std::pair<std::size_t, std::size_t>> sample;
  std::size_t sample_rows = 0;
  std::atomic<bool> out_of_memory{false};

  Evaluation(const std::vector<Entry>& entries, const std::vector<FilterStrategy>& strategies, int final_level,
             WorkerPool& workers_pool, Widths round_widths)
      : candidates(entries), level(final_level), pool(workers_pool), widths(round_widths),
        workers(workers_pool.size()) {
    std::size_t largest = 0;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      largest = std::max(largest, candidates[c].image->rows.size() + candidates[c].image->height);
      for (const FilterStrategy s : strategies) trials.push_back(Trial{trials.size(), c, s, {}, std::numeric_limits<std::size_t>::max(), false, std::nullopt});
    }
    small = largest <= kSmallImage || trials.size() == 1;
    if (!small) choose_sample(largest);
  }

  // Every candidate is the same size in pixels, so one set of rows serves them all; its blocks are sized by the
  // widest candidate's rows.
  void choose_sample(std::size_t largest) {
    std::size_t height = 0;
    std::size_t widest = 0;
    for (const Entry& e : candidates) {
      height = e.image->height;
      widest = std::max(widest, e.image->stride + 1);
    }
    const std::size_t block = std::max<std::size_t>(1, kSampleBlock / widest);
    const std::size_t blocks = (height + block - 1) / block;
    const std::size_t every = std::max<std::size_t>(1, largest / kSampleTarget);
    if (every == 1) return;
    for (std::size_t b = every / 2; b < blocks; b += every) {
      sample.emplace_back(b * block, std::min(height, (b + 1) * block));
      sample_rows += sample.back().second - sample.back().first;
    }
  }

  // A trial's rows of the sample, filtered into `f`; brute force spreads its blocks over the pool when
  // `parallel`.
  void filter_sample(const RawImage& image, FilterStrategy strategy, libdeflate_compressor* fast, Filtered& f,
                     bool parallel) {
    const std::size_t row = image.stride + 1;
    f.data.resize(sample_rows * row);
    f.choices.resize(sample_rows);
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    for (const auto& [begin, end] : sample) {
      starts.push_back(at);
      at += end - begin;
    }
    const auto block = [&](std::size_t i, libdeflate_compressor* c) {
      filter_block(image, strategy, c, sample[i].first, sample[i].second, f.data.data() + starts[i] * row,
                   f.choices.data() + starts[i]);
    };
    if (!parallel) {
      for (std::size_t i = 0; i < sample.size(); ++i) block(i, fast);
      return;
    }
    on_trial_threads(sample.size(), [&](std::size_t i, unsigned w) {
      libdeflate_compressor* c = compressor(w, kBruteLevel);
      if (c != nullptr) block(i, c);
    });
  }

  // The estimate of the whole image from its sample's.
  std::size_t scaled(std::size_t estimate, const RawImage& image) const {
    return sample.empty() ? estimate : estimate * image.height / sample_rows;
  }

  // Rounds whose threads each hold a trial's copies keep to the trials' width.
  void on_trial_threads(std::size_t n, const std::function<void(std::size_t, unsigned)>& task) {
    pool.run(n, task, widths.trials);
  }

  // The trials' threads, and as many of the pool's others as the final rounds' memory affords when each of them
  // holds `per_thread` bytes.
  unsigned final_round_width(std::uint64_t per_thread) const {
    const std::uint64_t more = widths.final_round_memory / std::max<std::uint64_t>(per_thread, 1);
    return static_cast<unsigned>(std::min<std::uint64_t>(pool.size(), widths.trials + more));
  }

  libdeflate_compressor* compressor(unsigned worker, int l) {
    libdeflate_compressor* c = workers.get(worker, l);
    if (c == nullptr) out_of_memory = true;
    return c;
  }

  // The candidate ahead after the heuristics: the smallest stream so far (small images) or estimate (large).
  std::optional<std::size_t> leading_candidate() {
    if (small) return best.leading_candidate();
    const Trial* lead = nullptr;
    for (const Trial& t : trials) {
      if (!t.ran) continue;
      const std::size_t total = t.estimate + candidates[t.candidate].overhead;
      if (lead == nullptr || total < lead->estimate + candidates[lead->candidate].overhead) lead = &t;
    }
    if (lead == nullptr) return std::nullopt;
    return lead->candidate;
  }

  // Round one: every heuristic trial filters its candidate, then brute force (five compressions a row) runs
  // on the candidate the heuristics put ahead only, since it rarely changes which candidate wins and costs
  // more than any other trial. Small images are compressed at the final level straight away; large ones only
  // get an estimate at a fast level, for ranking.
  void filter_round() {
    std::vector<std::size_t> heuristic;
    for (std::size_t i = 0; i < trials.size(); ++i)
      if (trials[i].strategy != FilterStrategy::BruteForce) heuristic.push_back(i);
    run_trials(heuristic);
    if (out_of_memory) return;
    const std::optional<std::size_t> lead = leading_candidate();
    std::vector<std::size_t> brute;
    for (std::size_t i = 0; i < trials.size(); ++i)
      if (trials[i].strategy == FilterStrategy::BruteForce && (!lead || trials[i].candidate == *lead)) brute.push_back(i);
    if (small) {
      run_trials(brute);
      return;
    }
    for (const std::size_t i : brute) {
      Trial& t = trials[i];
      const RawImage& image = *candidates[t.candidate].image;
      Filtered f;
      if (sample.empty()) {
        f = brute_force_in_bands(image);
      } else {
        filter_sample(image, t.strategy, nullptr, f, true);
      }
      libdeflate_compressor* c = compressor(0, kEstimateLevel);
      if (out_of_memory || c == nullptr) return;
      t.ran = true;
      t.estimate = scaled(estimate_size(f, c, workers.scratch(0)), image);
      t.choices = std::move(f.choices);
    }
  }

  // On a large image brute force is the longest trial by far, so it is split into bands of rows that run on
  // every thread rather than on one while the others wait for it. The number of bands does not depend on
  // the number of threads, so neither does the result.
  Filtered brute_force_in_bands(const RawImage& image) {
    Filtered f;
    f.data.resize(image.height * (image.stride + 1));
    f.choices.resize(image.height);
    const std::size_t bands = brute_force_bands(image, kBruteForceBands);
    const unsigned width = final_round_width(kBandCompressor + brute_force_band_bytes(image, bands));
    pool.run(bands, [&](std::size_t band, unsigned w) {
      libdeflate_compressor* fast = compressor(w, kBruteLevel);
      if (fast != nullptr) brute_force_band(image, fast, band, bands, f);
    }, width);
    return f;
  }

  static std::size_t estimate_size(const Filtered& f, libdeflate_compressor* c, Bytes& scratch) {
    const std::size_t size = deflate_size(c, f.data, scratch);
    return size == 0 ? f.data.size() : size;
  }

  void run_trials(const std::vector<std::size_t>& which) {
    if (small) {
      run_small_trials(which);
      return;
    }
    on_trial_threads(which.size(), [&](std::size_t k, unsigned w) {
      Trial& t = trials[which[k]];
      t.ran = true;
      const RawImage& image = *candidates[t.candidate].image;
      libdeflate_compressor* fast = t.strategy == FilterStrategy::BruteForce ? compressor(w, kBruteLevel) : nullptr;
      libdeflate_compressor* c = compressor(w, kEstimateLevel);
      if (c == nullptr || (t.strategy == FilterStrategy::BruteForce && fast == nullptr)) return;
      Filtered& f = workers.filtered(w);
      if (!sample.empty()) {
        filter_sample(image, t.strategy, fast, f, false);
        t.estimate = scaled(estimate_size(f, c, workers.scratch(w)), image);
        return;
      }
      filter_image(image, t.strategy, fast, f);
      t.estimate = estimate_size(f, c, workers.scratch(w));
      t.choices = f.choices;
    });
  }

  // Small images' trials are filtered first and compressed at the final level after, each stream once: the
  // heuristics often agree on every row, more so on narrow images.
  void run_small_trials(const std::vector<std::size_t>& which) {
    on_trial_threads(which.size(), [&](std::size_t k, unsigned w) {
      Trial& t = trials[which[k]];
      libdeflate_compressor* fast = t.strategy == FilterStrategy::BruteForce ? compressor(w, kBruteLevel) : nullptr;
      if (t.strategy == FilterStrategy::BruteForce && fast == nullptr) return;
      Filtered& f = workers.filtered(w);
      filter_image(*candidates[t.candidate].image, t.strategy, fast, f);
      t.choices = f.choices;
    });
    if (out_of_memory) return;
    std::vector<std::size_t> distinct;
    for (const std::size_t i : which) {
      // Trials are in order here, and an earlier duplicate's original is earlier still.
      for (std::size_t j = 0; j < i && !trials[i].same_as; ++j)
        if (trials[j].ran && !trials[j].same_as && trials[j].candidate == trials[i].candidate &&
            trials[j].choices == trials[i].choices)
          trials[i].same_as = j;
      trials[i].ran = true;
      if (!trials[i].same_as) distinct.push_back(i);
    }
    if (distinct.size() > kSmallFinalists) distinct = screen(distinct);
    on_trial_threads(distinct.size(), [&](std::size_t k, unsigned w) {
      Trial& t = trials[distinct[k]];
      const Entry& e = candidates[t.candidate];
      libdeflate_compressor* c = compressor(w, level);
      if (c == nullptr) return;
      Bytes& data = workers.filtered(w).data;
      apply_filters(*e.image, t.choices, data);
      // Tiny streams are compressed in full, losing or not, since their sizes rank them for tiny_levels_round.
      const bool tiny = data.size() <= kTinyImage;
      Bytes z = zlib_compress(c, data, tiny ? std::numeric_limits<std::size_t>::max() : best.limit(e.overhead),
                             workers.scratch(w));
      t.estimate = z.empty() ? std::numeric_limits<std::size_t>::max() : z.size() + e.overhead;
      best.offer(t.order * 16, e.overhead, t.candidate, t.strategy, std::move(z));
    });
    for (const std::size_t i : which)
      if (trials[i].same_as) trials[i].estimate = trials[*trials[i].same_as].estimate;
  }

  // The kSmallFinalists of `which` that come out smallest at the screening level, in trial order; ties go to
  // the earlier trial.
  std::vector<std::size_t> screen(std::vector<std::size_t> which) {
    std::vector<std::size_t> sizes(trials.size(), std::numeric_limits<std::size_t>::max());
    on_trial_threads(which.size(), [&](std::size_t k, unsigned w) {
      const Trial& t = trials[which[k]];
      const Entry& e = candidates[t.candidate];
      libdeflate_compressor* c = compressor(w, kSmallScreenLevel);
      if (c == nullptr) return;
      Bytes& data = workers.filtered(w).data;
      apply_filters(*e.image, t.choices, data);
      sizes[which[k]] = deflate_size(c, data, workers.scratch(w)) + e.overhead;
    });
    std::stable_sort(which.begin(), which.end(), [&](std::size_t a, std::size_t b) { return sizes[a] < sizes[b]; });
    which.resize(kSmallFinalists);
    std::sort(which.begin(), which.end());
    return which;
  }

  // Tiny streams are cheap enough to try at every level (see other_levels for why that can pay); the trials
  // the final level put in front get them, since a trial far behind there is not saved by another level.
  void tiny_levels_round() {
    std::vector<const Trial*> tiny;
    for (const Trial& t : trials) {
      const RawImage& image = *candidates[t.candidate].image;
      if (t.ran && !t.same_as && t.estimate != std::numeric_limits<std::size_t>::max() &&
          image.rows.size() + image.height <= kTinyImage) tiny.push_back(&t);
    }
    const std::size_t kept = std::min(tiny.size(), kTinyLevelTrials);
    std::partial_sort(tiny.begin(), tiny.begin() + static_cast<std::ptrdiff_t>(kept), tiny.end(),
                      [](const Trial* a, const Trial* b) {
                        return a->estimate != b->estimate ? a->estimate < b->estimate : a->order < b->order;
                      });
    // Level by level, so a thread keeps using one compressor rather than switching at every job.
    std::vector<std::pair<const Trial*, int>> jobs;
    for (std::size_t i = 0; i < kept; ++i) every_level.push_back(tiny[i]);
    for (int l = 1; l < level; ++l)
      for (std::size_t i = 0; i < kept; ++i) jobs.emplace_back(tiny[i], l);
    on_trial_threads(jobs.size(), [&](std::size_t i, unsigned w) {
      const auto [t, l] = jobs[i];
      libdeflate_compressor* c = compressor(w, l);
      if (c == nullptr) return;
      const Entry& e = candidates[t->candidate];
      const Bytes data = apply_filters(*e.image, t->choices);
      best.offer(t->order * 16 + static_cast<std::size_t>(12 - l), e.overhead, t->candidate, t->strategy,
                 zlib_compress(c, data, best.limit(e.overhead), workers.scratch(w)));
    });
  }

  // Round two, large images only: the trials whose estimate is near the best get the final level, and a
  // very repetitive front runner the other near-optimal levels as well.
  void final_round() {
    for (Trial& t : trials)
      if (t.ran) t.estimate += candidates[t.candidate].overhead;
    // Trials that did not run keep the largest estimate and so sort last.
    std::sort(trials.begin(), trials.end(), [](const Trial& a, const Trial& b) {
      return a.estimate != b.estimate ? a.estimate < b.estimate : a.order < b.order;
    });
    const Trial& leader = trials.front();
    const RawImage& leader_image = *candidates[leader.candidate].image;
    const bool repetitive = leader.estimate * kRepetitiveRatio < leader_image.rows.size() + leader_image.height;
    const auto cutoff =
        static_cast<double>(leader.estimate) * (1.0 + (repetitive ? kRepetitiveFinalistMargin : kFinalistMargin));
    std::size_t finalists = 1;
    while (finalists < trials.size() && finalists < (repetitive ? kMaxRepetitiveFinalists : kMaxFinalists) &&
           static_cast<double>(trials[finalists].estimate) <= cutoff)
      ++finalists;
    // Brute force chooses each row by actual compression, which the fast level misjudges by a few percent
    // either way: near the front it nearly always wins at the final level or comes within a few tenths of a
    // percent, so on an ordinary stream it is the one finalist then; a little further behind it joins the
    // others, and on a repetitive stream it always does.
    const auto brute_reach = static_cast<double>(leader.estimate) * (1.0 + kBruteForceReach);
    for (std::size_t i = 0; i < trials.size(); ++i) {
      if (trials[i].strategy != FilterStrategy::BruteForce || !trials[i].ran) continue;
      const auto estimate = static_cast<double>(trials[i].estimate);
      if (!repetitive && estimate <= cutoff) {
        std::swap(trials[0], trials[i]);
        finalists = 1;
      } else if (i >= finalists && (repetitive || estimate <= brute_reach)) {
        std::rotate(trials.begin() + static_cast<std::ptrdiff_t>(finalists), trials.begin() + static_cast<std::ptrdiff_t>(i),
                    trials.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        ++finalists;
      }
      break;
    }
    std::vector<std::pair<std::size_t, int>> jobs;
    for (std::size_t i = 0; i < finalists; ++i) jobs.emplace_back(i, level);
    if (repetitive)
      for (int l = kFirstNearOptimalLevel; l < level; ++l) jobs.emplace_back(0, l);
    std::vector<Bytes> filtered(finalists);
    if (!sample.empty()) filter_finalists_in_full(finalists);
    on_trial_threads(finalists, [&](std::size_t i, unsigned) {
      filtered[i] = apply_filters(*candidates[trials[i].candidate].image, trials[i].choices);
    });
    // A very large stream is compressed in pieces on several threads, so one final compression does not
    // keep the image waiting on a single thread.
    const std::size_t spare = std::max<std::size_t>(kPieceBudget / jobs.size(), 1);
    std::vector<std::size_t> piece_counts;
    std::vector<std::pair<std::size_t, std::size_t>> tasks;  // (job, piece)
    // Every piece's output is kept until its stream is joined, whatever the threads; what a thread adds is its
    // compressors and the buffer it compresses into, and for a stream in one piece the copy it offers.
    std::uint64_t per_thread = 0;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      const bool narrow = candidates[trials[jobs[j].first].candidate].image->bits_per_pixel() <= 8;
      const std::size_t most = std::min(spare, narrow ? kMaxNarrowPieces : kMaxPieces);
      const std::size_t min_piece = narrow ? kMinNarrowPiece : kMinPiece;
      const std::size_t size = filtered[jobs[j].first].size();
      const std::size_t count = std::clamp<std::size_t>(size / min_piece, 1, most);
      piece_counts.push_back(count);
      for (std::size_t p = 0; p < count; ++p) tasks.emplace_back(j, p);
      const std::uint64_t bound = libdeflate_zlib_compress_bound(nullptr, (size + count - 1) / count);
      per_thread = std::max(per_thread, kPieceCompressors + (count == 1 ? 2 * bound : bound));
    }
    std::vector<std::vector<Bytes>> pieces(jobs.size());
    for (std::size_t j = 0; j < jobs.size(); ++j) pieces[j].resize(piece_counts[j]);
    pool.run(tasks.size(), [&](std::size_t k, unsigned w) {
      const auto [j, p] = tasks[k];
      const Trial& t = trials[jobs[j].first];
      const int job_level = jobs[j].second;
      libdeflate_compressor* c = compressor(w, job_level);
      if (c == nullptr) return;
      const Entry& e = candidates[t.candidate];
      const Bytes& data = filtered[jobs[j].first];
      const std::size_t order = t.order * 16 + static_cast<std::size_t>(12 - job_level);
      if (piece_counts[j] == 1) {
        best.offer(order, e.overhead, t.candidate, t.strategy,
                   zlib_compress(c, data, best.limit(e.overhead), workers.scratch(w)));
        return;
      }
      const std::size_t begin = data.size() * p / piece_counts[j];
      const std::size_t end = data.size() * (p + 1) / piece_counts[j];
      pieces[j][p] = deflate_compress(c, ByteView(data).subspan(begin, end - begin), workers.scratch(w));
    }, final_round_width(per_thread));
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      if (piece_counts[j] == 1) continue;
      const Trial& t = trials[jobs[j].first];
      const std::size_t order = t.order * 16 + static_cast<std::size_t>(12 - jobs[j].second);
      // A piece is missing only when its compressor could not be made (then out_of_memory is set).
      const bool complete = std::none_of(pieces[j].begin(), pieces[j].end(), [](const Bytes& b) { return b.empty(); });
      if (!complete) continue;
      auto joined = join_deflate_pieces(pieces[j], filtered[jobs[j].first]);
      if (joined) best.offer(order, candidates[t.candidate].overhead, t.candidate, t.strategy, std::move(*joined));
    }
  }

  // A sampled ranking leaves its finalists' choices for the sample's rows only: brute force runs in bands
  // over the pool, the heuristics one trial a thread.
  void filter_finalists_in_full(std::size_t finalists) {
    std::vector<std::size_t> heuristic;
    for (std::size_t i = 0; i < finalists; ++i) {
      Trial& t = trials[i];
      if (t.strategy == FilterStrategy::BruteForce) {
        t.choices = brute_force_in_bands(*candidates[t.candidate].image).choices;
      } else {
        heuristic.push_back(i);
      }
    }
    on_trial_threads(heuristic.size(), [&](std::size_t k, unsigned) {
      Trial& t = trials[heuristic[k]];
      t.choices = filter_image(*candidates[t.candidate].image, t.strategy, nullptr).choices;
    });
  }

  // libdeflate's strongest level is not always its smallest (long runs of repeated rows can come out a few
  // percent larger, and short streams a few bytes), so a small image's winner is also tried at every level
  // below it; large images tried the near-optimal levels in the final round.
  void other_levels(const std::vector<std::uint8_t>& choices, Best& result) {
    const bool tried = std::any_of(every_level.begin(), every_level.end(), [&](const Trial* t) {
      return t->candidate == result.candidate && t->choices == choices;
    });
    if (tried) return;
    const RawImage& winner = *candidates[result.candidate].image;
    std::vector<int> others;
    for (int l = 1; l < level && small; ++l) others.push_back(l);
    if (others.empty()) return;
    const Bytes data = apply_filters(winner, choices);
    std::vector<Bytes> outputs(others.size());
    on_trial_threads(others.size(), [&](std::size_t i, unsigned w) {
      libdeflate_compressor* c = compressor(w, others[i]);
      if (c != nullptr) outputs[i] = zlib_compress(c, data, result.zlib.size() - 1, workers.scratch(w));
    });
    for (Bytes& o : outputs)
      if (!o.empty() && o.size() < result.zlib.size()) result.zlib = std::move(o);
  }
};

// zlib's own parsing now and then beats libdeflate's by a few bytes on short streams.
void zlib_trials(const RawImage& winner, const std::vector<std::uint8_t>& choices, Best& result) {
  if (winner.rows.size() + winner.height > kZlibTrialImage) return;
  const Bytes data = apply_filters(winner, choices);
  for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE}) {
    Bytes o = zlib_library_compress(data, strategy);
    if (!o.empty() && o.size() < result.zlib.size()) result.zlib = std::move(o);
  }
}

}  // namespace

Result<Best> evaluate(const std::vector<Entry>& candidates, const std::vector<FilterStrategy>& strategies, int level,
                      WorkerPool& pool, Widths widths) {
  if (candidates.empty() || strategies.empty()) return Error("nothing to evaluate");
  if (level < 0 || level > 12) return Error("deflate level " + std::to_string(level) + " is outside 0 to 12");
  Evaluation run(candidates, strategies, level, pool, widths);
  const auto out_of_memory = [] { return Error("out of memory for the compressor"); };
  run.filter_round();
  if (run.out_of_memory) return out_of_memory();
  if (run.small) {
    run.tiny_levels_round();
  } else {
    run.final_round();
  }
  if (run.out_of_memory) return out_of_memory();
  auto result = run.best.take();
  if (!result) return Error("image data did not compress");
  const RawImage& winner = *candidates[result->candidate].image;
  std::vector<std::uint8_t> choices;
  for (const Trial& t : run.trials)
    if (t.candidate == result->candidate && t.strategy == result->strategy) choices = t.choices;
  const bool brute = std::find(strategies.begin(), strategies.end(), FilterStrategy::BruteForce) != strategies.end();
  if (run.small && brute && winner.height * (winner.rows.size() + winner.height) <= kRefineWork) {
    libdeflate_compressor* c = run.compressor(0, level);
    libdeflate_compressor* screen = run.compressor(0, kRefineScreenLevel);
    if (c == nullptr || screen == nullptr) return out_of_memory();
    choices = refine(winner, std::move(choices), c, screen, *result);
  }
  run.other_levels(choices, *result);
  if (run.out_of_memory) return out_of_memory();
  zlib_trials(winner, choices, *result);
  return std::move(*result);
}

}  // namespace pngopt::detail
