// How much memory one optimisation may hold, and how optimisations running at once share it. The rule, in
// one place:
//
// 1. Decoding: every buffer a reader allocates is checked against `Limits::max_alloc` (512 MiB by default)
//    before it is allocated; so are a resize target and the copy a quarter turn of the picture makes.
// 2. Frames an encoder collects (the PNG encoder keeps a whole animation to compare its frames) count
//    together, as the sum of their pixel bytes, against `max_alloc` (FrameBytes in frames.hpp). Where the
//    header states the frames (an AVIF sequence's count), a file beyond the limit is refused before any frame
//    is decoded. A JPEG XL decoder composes every frame of an animation onto the whole canvas to reach the
//    last one, holding a few frames whatever their number: what it holds must fit `max_alloc` with the frame
//    kept, and the work of composing is bounded apart, in pixels composed (`max_composed_pixels` of the
//    limits); both are read from the frame headers, before any frame is composed.
//    The PNG encoder holds each frame once: as decoded, then as its changed rectangle's rows (or palette
//    indices) while the optimiser compresses it, and afterwards only as its compressed stream, so that what
//    it writes takes the frames' place.
// 3. Encoding: before an encoder starts, its working set (its copies of the pixels, the codec library's own
//    buffers, and the PNG optimiser's trials) is estimated from the output size and must fit in the encoder
//    allowance, kEncoderAllowanceFactor x `max_alloc` (1.5 GiB by default). The PNG optimiser runs as many
//    trials at once as fit, down to one at a time; only when even that does not fit does the job fail with
//    the limit error. An AVIF animation is planned for aom's lookahead of whole frames, a still for one
//    frame; a job is planned as a still until its encoder meets a second frame, since a lone frame is
//    encoded as a still whatever its source (every GIF is an animation).
//    JPEG XL output and AVIF animations have a larger allowance, kLargeAllowanceFactor x `max_alloc`
//    (3 GiB by default), because libjxl holds over 40 bytes a pixel whatever it is asked, and aom over 300
//    in an animation: a 4K animation then encodes, alone in the shared budget. libjxl's patch search (which
//    finds repeated text and shapes) needs as much again or more, and finds nothing in photos: a job is
//    planned as a photo before decoding, and once its pixels show flat backgrounds, as text or graphics, with
//    the search while it fits and without it on larger images. Lossless output keeps the search while it
//    fits, photo or not. A JPEG recompressed into JPEG XL is planned from the size its header declares,
//    within the same allowance. When fewer PNG optimiser trials than processors fit, what is left of the
//    allowance goes to further threads of the optimiser's final compressions, each of which holds far less
//    than a trial; an animated PNG's optimiser has no such compressions and its plan no such memory: its plan
//    is its trials, each a frame's working set and a compressor, beside the frames counted in 2. An animated
//    WebP is planned for libwebp's canvases; libwebp keeps each encoded frame until it assembles the file,
//    which is the output itself: the encoder releases them before the file is copied, so that the encoded
//    animation is held at most twice, and the output's size is no part of the plan.
// 4. Jobs running at once (the app's blocking pool, tavu-optimize's workers) reserve their estimate and the
//    source's pixels (twice when the picture is turned a quarter), with what the decoder holds beside them
//    where the header tells it (the reference pictures of an AVIF sequence, what libjxl holds while it
//    composes an animation, which must fit `max_alloc` with the frame; for a HEIC, the address-space cap of
//    the HEIF decoder program that libheif reads it in, src/heif/decoder_protocol.hpp), from one MemoryBudget
//    (before decoding when the header tells the size) and wait while the others hold too much of it; one job
//    alone always runs.
//    A job's share follows its plan: it grows (waiting again) when the second frame of an animation into AVIF
//    is met, before the encoder holds more for it, and shrinks at once when an animated PNG needs less.
//
// 5. A job whose share was large (kReturnFreedMemoryFrom) returns the memory it freed to the system before
//    its share goes back, so that what the C allocator keeps from finished jobs does not add to the budget.
//
// So one job holds at most about max_alloc of decoded pixels plus its encoder allowance, and the jobs of a
// process together at most their decoded pixels plus the shared budget.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "raster/image.hpp"
#include "tavu_shared/result.hpp"
#include "tavu_shared/types.hpp"

namespace vostrane {

inline constexpr std::uint64_t kEncoderAllowanceFactor = 3;
inline constexpr std::uint64_t kLargeAllowanceFactor = 2 * kEncoderAllowanceFactor;

// Whether the frames to encode are one still or an animation.
enum class FrameCount { Still, Animation };

// What an encoder for `target` may hold while it works on `frames`, under `limits`; none when memory is not
// limited.
[[nodiscard]] std::optional<std::uint64_t> encoder_allowance(tavu_shared::types::ImageFormat target, FrameCount frames,
                                                             const raster::Limits& limits);

struct EncoderPlan {
  std::uint64_t bytes = 0;        // the estimated working set
  unsigned optimiser_trials = 1;  // PNG optimiser trials at once (0: as many as there are processors)
  bool jxl_patch_search = true;   // whether libjxl looks for repeated patches
  // Counted in `bytes`: what no further optimiser trial fits in, left to the threads of the optimiser's final
  // compressions beyond the trials', each of which holds only compressors and a piece of the stream.
  std::uint64_t optimiser_final_round = 0;
};

// The working set of encoding one width x height frame (the canvas of an animation) to `target`, with as
// many optimiser trials at once as fit the allowance. Fails with the limit error when even the smallest plan
// does not fit.
[[nodiscard]] tavu_shared::Result<EncoderPlan> plan_encoder(tavu_shared::types::ImageFormat target,
                                                            std::uint32_t width, std::uint32_t height,
                                                            FrameCount frames,
                                                            const tavu_shared::types::OptimizeOptions& options,
                                                            const raster::Limits& limits);

// What libjxl's patch search can find in a JPEG XL output: nothing in a photo, repeated letters and shapes in
// text and flat graphics. Lossy output is planned (and encoded) with the search only for the latter; lossless
// output keeps it for both while it fits.
enum class JxlContent { Photo, TextOrGraphics };

// The working set of encoding a width x height frame of `content` to JPEG XL. plan_encoder plans a JPEG XL
// frame as a photo: that is what a job reserves before its pixels are known.
[[nodiscard]] tavu_shared::Result<EncoderPlan> plan_jxl_encoder(std::uint32_t width, std::uint32_t height,
                                                                JxlContent content,
                                                                const tavu_shared::types::OptimizeOptions& options,
                                                                const raster::Limits& limits);

// The working set of recompressing a width x height JPEG into JPEG XL; the limit error when it does not fit.
[[nodiscard]] tavu_shared::Result<EncoderPlan> plan_jpeg_recompression(std::uint32_t width, std::uint32_t height,
                                                                       const raster::Limits& limits);

// Memory shared by the jobs of a process. A reservation holds its bytes until it is destroyed; a large one
// then first returns the memory freed by the process to the system.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t total) : total_(total) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Reservation& operator=(Reservation&&) = delete;
    ~Reservation();

    // Gives back at once what is held beyond `bytes`, for a job whose plan turned out smaller.
    void shrink_to(std::uint64_t bytes);

   private:
    friend class MemoryBudget;
    Reservation(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_;
    std::uint64_t bytes_;
  };

  // Waits until `bytes` fit beside what the other reservations hold. A request larger than the whole budget
  // waits until nothing else is reserved, so that a large job runs alone rather than never.
  [[nodiscard]] Reservation reserve(std::uint64_t bytes);

  [[nodiscard]] std::uint64_t total() const { return total_; }
  [[nodiscard]] std::uint64_t reserved() const;
  // How many reservations found no room and waited (or wait now) for it: whether a job waited, told by the
  // budget rather than guessed from how long it took.
  [[nodiscard]] std::uint64_t waits() const;

 private:
  void release(std::uint64_t bytes);

  const std::uint64_t total_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t reserved_ = 0;
  std::uint64_t waits_ = 0;
};

// The budget the jobs of a process share by default: two encoder allowances at the default limits.
inline constexpr std::uint64_t kDefaultSharedBudget = 3ull * 1024 * 1024 * 1024;

// A job whose share is at least this large returns the memory it freed to the system when it gives the share
// back. A twelfth of the default budget: below it what the allocator keeps is small beside the budget, and a
// batch of small jobs keeps reusing it rather than faulting in fresh pages for every file.
inline constexpr std::uint64_t kReturnFreedMemoryFrom = 256ull * 1024 * 1024;

}  // namespace vostrane
