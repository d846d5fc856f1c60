// The lossless PNG optimiser: rewrites a PNG held in memory with the smallest image data it can find
// (bit depth, colour type, palette and grey reductions; row filter trials; DEFLATE through libdeflate),
// keeping every other chunk, and never returns anything larger than, or pixel-different from, its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tavu_shared/bytes.hpp"
#include "tavu_shared/result.hpp"

namespace pngopt {

// How the filter type of each row is chosen. The first five use one filter type for every row; the
// heuristics pick per row by a cost on the filtered bytes; BruteForce picks per row the type whose
// compressed size, together with the rows just before it, is smallest.
enum class FilterStrategy : std::uint8_t {
  None,
  Sub,
  Up,
  Average,
  Paeth,
  MinSum,
  Entropy,
  Bigrams,
  BigramEntropy,
  BruteForce,
};

[[nodiscard]] const char* filter_strategy_name(FilterStrategy strategy);

// Defaults are the maximum-compression preset: every strategy, libdeflate level 12, reductions on.
// Every chunk is always kept; there is no time limit and, unless set, no limit on the decompressed size.
struct Options {
  std::vector<FilterStrategy> filters{
      FilterStrategy::None,    FilterStrategy::Sub,     FilterStrategy::Up,
      FilterStrategy::Average, FilterStrategy::Paeth,   FilterStrategy::MinSum,
      FilterStrategy::Entropy, FilterStrategy::Bigrams, FilterStrategy::BigramEntropy,
      FilterStrategy::BruteForce,
  };
  int deflate_level = 12;  // libdeflate level, 0 to 12
  bool reductions = true;  // bit depth, colour type, palette and grey reductions (still images)
  // How many trials (a candidate image under one filter strategy, or one animation frame) run at once, each on
  // a thread of its own with its own filtered copy and compressors, so fewer trade time for memory. 0: one per
  // hardware thread, at most kMaxParallelTrials. Images too small to gain from threads run on one anyway.
  unsigned parallel_trials = 0;
  // Bytes the final compressions of a large still image may hold beside the trials' share, for threads beyond
  // parallel_trials: such a thread holds compressors and one piece of a stream (or one band of brute force's
  // rows), not a trial's copies of the image, so memory that affords no further trial may still afford
  // several. Those rounds then run on as many threads as it affords, up to one per hardware thread.
  std::uint64_t final_round_memory = 0;
  std::optional<std::uint64_t> max_decompressed_bytes;  // per image data stream; none: unlimited

  static constexpr unsigned kMaxParallelTrials = 16;
};

// The optimised PNG, or the input bytes unchanged when nothing smaller was found. Malformed input
// (bad signature, chunk CRC, header, image data) is an error.
[[nodiscard]] tavu_shared::Result<tavu_shared::Bytes> optimize_png(tavu_shared::ByteView png,
                                                                   const Options& options = {});

// One animation frame as unfiltered rows: `height` rows of ceil(width x bits a pixel / 8) bytes, no filter
// bytes, at the animation's colour type and bit depth.
struct FrameRows {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  tavu_shared::Bytes rows;
};

// The smallest zlib image data stream the optimiser finds for each of `count` frames of an animation of PNG
// colour type `colour_type` at `bit_depth`, one frame a trial, options.parallel_trials frames at once. Frame i
// is asked of `frame` only when its turn comes (on any of those threads, once) and dropped once compressed,
// so that beside what the caller holds only a frame a thread and the streams are held. Every stream is
// checked to decode to its frame's rows.
[[nodiscard]] tavu_shared::Result<std::vector<tavu_shared::Bytes>> compress_frames(
    std::size_t count, std::uint8_t colour_type, std::uint8_t bit_depth,
    const std::function<tavu_shared::Result<FrameRows>(std::size_t)>& frame, const Options& options = {});

}  // namespace pngopt
