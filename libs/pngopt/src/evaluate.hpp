// The evaluator: every candidate image × filter strategy is filtered and compressed on one pool of
// threads, in rounds; the smallest zlib stream wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "png_format.hpp"
#include "pngopt/pngopt.hpp"
#include "worker_pool.hpp"

namespace pngopt::detail {

struct Best {
  std::size_t candidate = 0;
  FilterStrategy strategy = FilterStrategy::None;
  Bytes zlib;
};

[[nodiscard]] unsigned thread_count(unsigned requested);

// Filtered data up to this size (rows plus filter bytes) is compressed at the final level straight away;
// larger images are ranked at a fast level first.
inline constexpr std::size_t kSmallImage = 192 * 1024;

// A candidate and the bytes it adds to the file besides its image data (PLTE, tRNS), which count in
// its favour or against it.
struct Entry {
  const RawImage* image;
  std::size_t overhead = 0;
};

// How many of the pool's threads a round may use. A trial holds image-sized copies of its own, so trials run on
// `trials` threads at most. A thread of the final rounds holds only compressors and one piece of a stream (or
// one band of brute force's rows), so those rounds also take as many more of the pool's threads as
// `final_round_memory` bytes afford.
struct Widths {
  unsigned trials = 1;
  std::uint64_t final_round_memory = 0;
};

// The smallest image data plus overhead; ties go to the earlier candidate and strategy, so the result
// does not depend on thread timing.
[[nodiscard]] Result<Best> evaluate(const std::vector<Entry>& candidates,
                                    const std::vector<FilterStrategy>& strategies, int level, WorkerPool& pool,
                                    Widths widths);

}  // namespace pngopt::detail
