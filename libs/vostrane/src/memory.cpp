// The memory rule's numbers: what each encoder holds per output pixel, from the peak resident sizes that
// bench/memory_check.sh prints, rounded up.
#include "vostrane/memory.hpp"

#include <algorithm>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "tavu_shared/checked.hpp"

namespace vostrane {
namespace {

using tavu_shared::types::ImageFormat;

struct PixelCost {
  std::uint64_t fixed = 0;            // bytes per pixel whatever the plan
  std::uint64_t per_trial = 0;        // bytes per pixel for each optimiser trial running at once
  std::uint64_t per_trial_bytes = 0;  // bytes for each optimiser trial whatever the size
};

// An animated PNG's frames are counted apart (FrameBytes), and each is released as the optimiser takes it up,
// so what the encoder holds beside them is its trials: one frame each, filtered, compressed and checked, and a
// near-optimal compressor of about 9 MB. Measured as the peak less the process at rest, the frames and the
// source frame, on GIFs whose every frame changes whole (16 frames of 3840 x 2160: 18 bytes a pixel a trial;
// 145 frames of 1280 x 720: 8), eight trials at once; frames that change in part hold less.
constexpr std::uint64_t kPngAnimationPerTrial = 18;
constexpr std::uint64_t kPngAnimationCompressor = 10ull * 1024 * 1024;

// Measured on 50-megapixel photos and on the flat 121-megapixel image of bench/make_hostile_inputs.py, where
// libwebp needs most per pixel; rounded up. The PNG optimiser's two numbers come from its peaks with eight
// trials at once (62 bytes a pixel) and with three (36). AVIF and JPEG XL: the peak less the decoded source
// (3 bytes a pixel), on 50-megapixel photos.
//
// AVIF animations: the peak less the process at rest, the input file and the decoded canvas (4 bytes a pixel),
// on GIFs of 1920 x 1080, 2560 x 1440 and 3840 x 2160 with 2, 3, 6 and 10 frames (1080p also 40). Most of it
// comes with the frame size, whatever the number of frames: with two frames 318 to 346 bytes a pixel lossy,
// 427 to 461 lossless, the least on 4K. Each further frame adds some 5 bytes a pixel (a frame of aom's
// lookahead) up to about 11 frames, where lossy animations stop growing: at most 380 a pixel, at 1440p.
// Lossless ones go on growing by the encoded frames, which libavif and the output hold whole, some 6 bytes a
// pixel each: 438 a pixel with 3 frames of 4K, 538 with 10 frames of 1440p, 717 with 40 of 1080p. The count
// is not known before the frames are pulled, so an animation is planned at any length's figure, for lossless
// up to some 40 frames.
constexpr std::uint64_t kAvifAnimationFramePart = 330;
constexpr std::uint64_t kAvifAnimationPerFrame = 5;
constexpr std::uint64_t kAomLookaheadFrames = 11;
constexpr std::uint64_t kAvifAnimation = kAvifAnimationFramePart + kAvifAnimationPerFrame * kAomLookaheadFrames;
constexpr std::uint64_t kAvifLosslessAnimation = 720;

PixelCost pixel_cost(ImageFormat target, FrameCount frames, const tavu_shared::types::OptimizeOptions& options) {
  const bool lossless = options.lossless.value_or(false);
  switch (target) {
    case ImageFormat::Png:
      // A still: the collected frame and the written PNG; unless fastest, the optimiser's decoded copy and
      // best result so far, then per trial a filtered copy and its compressed output. An animation: its
      // optimiser's trials (above); fastest, a frame filtered and compressed at a time.
      if (options.fastest.value_or(false)) return {8, 0};
      if (frames == FrameCount::Animation) return {0, kPngAnimationPerTrial, kPngAnimationCompressor};
      return {22, 6};
    case ImageFormat::Jpeg: return {8, 0};  // the RGB copy and mozjpeg's whole-image coefficients
    // An animation: libwebp's animation encoder keeps canvases of its own beside each frame's candidates;
    // the peak less the process at rest, the input and twice the output (the frames it keeps and the file
    // assembled from them), on GIFs of 60 frames of 1920 x 1080: 25 to 26 bytes a pixel lossy, 36 lossless.
    case ImageFormat::WebP:
      if (frames == FrameCount::Animation) return {lossless ? 36u : 26u, 0};
      return {lossless ? 24u : 16u, 0};
    case ImageFormat::Gif: return {10, 0};  // frames in flight while they are quantised, and their indices
    case ImageFormat::Farbfeld: return {12, 0};  // a 16-bit RGBA copy and the output
    case ImageFormat::Hdr:
    case ImageFormat::OpenExr: return {32, 0};  // float copies and the output
    case ImageFormat::Heic: return {18, 0};
    // In an animation aom holds its lookahead and its reference frames, in its own padded YUV buffers and
    // statistics; a still is one frame.
    case ImageFormat::Avif:
      if (frames == FrameCount::Animation) return {lossless ? kAvifLosslessAnimation : kAvifAnimation, 0};
      return {lossless ? 31u : 17u, 0};
    case ImageFormat::Jxl: return {lossless ? 53u : 44u, 0};  // without its patch search
    default: return {8, 0};  // the converted copy and the output
  }
}

// JPEG XL again, one encode at a time, as the peak less the process at rest (17 MiB), the input file and the
// decoded source, on the bench corpus photos (6 to 16 megapixels) and on pages of text and screenshots of 4,
// 12 and 24 megapixels: lossy without libjxl's patch search 40 to 42 bytes a pixel on every one of them (the
// figure above rounds up); with it 96 on photos, 104 on screenshots and 133 to 137 on text, the figure here.
// The search found nothing on any photo (the same bytes without it), so lossy photos are planned without it.
// Lossless photos without the search held 51 and 88 a pixel, more than the lossless figure above: lossless
// keeps the plan with the search, which covers them (91 with it).
constexpr std::uint64_t kJxlWithPatchSearch = 140;

// The plan with libjxl's patch search, when it fits the allowance.
std::optional<EncoderPlan> jxl_with_patch_search(std::uint64_t pixels, const std::optional<std::uint64_t>& allowance) {
  const std::uint64_t bytes = tavu_shared::checked_mul(pixels, kJxlWithPatchSearch).value_or(UINT64_MAX);
  if (allowance && bytes > *allowance) return std::nullopt;
  return EncoderPlan{bytes, 1, true};
}

// libjxl's copy of the JPEG's coefficients and its reconstruction data; nothing is decoded on this path.
constexpr std::uint64_t kJpegRecompression = 21;

unsigned processor_count() { return std::max(std::thread::hardware_concurrency(), 1U); }

}  // namespace

std::optional<std::uint64_t> encoder_allowance(ImageFormat target, FrameCount frames, const raster::Limits& limits) {
  if (!limits.max_alloc) return std::nullopt;
  const bool large = target == ImageFormat::Jxl || (target == ImageFormat::Avif && frames == FrameCount::Animation);
  const std::uint64_t factor = large ? kLargeAllowanceFactor : kEncoderAllowanceFactor;
  return tavu_shared::checked_mul<std::uint64_t>(*limits.max_alloc, factor).value_or(UINT64_MAX);
}

tavu_shared::Result<EncoderPlan> plan_encoder(ImageFormat target, std::uint32_t width, std::uint32_t height,
                                              FrameCount frames, const tavu_shared::types::OptimizeOptions& options,
                                              const raster::Limits& limits) {
  const PixelCost cost = pixel_cost(target, frames, options);
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint64_t fixed = tavu_shared::checked_mul(pixels, cost.fixed).value_or(UINT64_MAX);
  const std::uint64_t per_trial =
      tavu_shared::checked_add(tavu_shared::checked_mul(pixels, cost.per_trial).value_or(UINT64_MAX),
                               cost.per_trial_bytes)
          .value_or(UINT64_MAX);
  const auto allowance = encoder_allowance(target, frames, limits);
  const unsigned processors = processor_count();
  const auto with_trials = [&](std::uint64_t trials) {
    return tavu_shared::checked_add(fixed, tavu_shared::checked_mul(per_trial, trials).value_or(UINT64_MAX))
        .value_or(UINT64_MAX);
  };
  if (target == ImageFormat::Jxl && options.lossless.value_or(false)) {
    if (const auto searched = jxl_with_patch_search(pixels, allowance)) return *searched;
  }
  if (!allowance) return EncoderPlan{with_trials(processors), 0, target != ImageFormat::Jxl};
  if (auto smallest = raster::check_alloc(raster::Limits{std::nullopt, std::nullopt, allowance}, with_trials(1));
      !smallest.ok()) {
    return std::move(smallest).error();
  }
  if (target == ImageFormat::Jxl) return EncoderPlan{fixed, 1, false};
  unsigned trials = 1;
  std::uint64_t final_round = 0;
  if (per_trial > 0) {
    const std::uint64_t fit = (*allowance - fixed) / per_trial;
    trials = static_cast<unsigned>(std::clamp<std::uint64_t>(fit, 1, processors));
    // An animation's optimiser works on one frame a trial, each on its own thread, and has no final
    // compressions beyond the trials'.
    if (trials < processors && frames == FrameCount::Still) final_round = *allowance - with_trials(trials);
  }
  return EncoderPlan{with_trials(trials) + final_round, trials, true, final_round};
}

tavu_shared::Result<EncoderPlan> plan_jxl_encoder(std::uint32_t width, std::uint32_t height, JxlContent content,
                                                  const tavu_shared::types::OptimizeOptions& options,
                                                  const raster::Limits& limits) {
  if (content == JxlContent::TextOrGraphics) {
    const auto allowance = encoder_allowance(ImageFormat::Jxl, FrameCount::Still, limits);
    if (const auto searched = jxl_with_patch_search(std::uint64_t{width} * height, allowance)) return *searched;
  }
  return plan_encoder(ImageFormat::Jxl, width, height, FrameCount::Still, options, limits);
}

tavu_shared::Result<EncoderPlan> plan_jpeg_recompression(std::uint32_t width, std::uint32_t height,
                                                         const raster::Limits& limits) {
  const std::uint64_t bytes =
      tavu_shared::checked_mul(std::uint64_t{width} * height, kJpegRecompression).value_or(UINT64_MAX);
  const auto allowance = encoder_allowance(ImageFormat::Jxl, FrameCount::Still, limits);
  TAVU_TRY(raster::check_alloc(raster::Limits{std::nullopt, std::nullopt, allowance}, bytes));
  return EncoderPlan{bytes, 1, true};
}

MemoryBudget::Reservation::~Reservation() {
  if (budget_ == nullptr) return;
  // glibc keeps what a job frees in its arenas, and once a codec has freed buffers of megabytes it serves
  // such buffers from the heap rather than mapping them: the next jobs' buffers can then come from other
  // arenas, on top of what the finished job left. The memory goes back to the system before the share goes
  // to the jobs waiting for it, so that they never hold more than the budget beside it.
  if (bytes_ >= kReturnFreedMemoryFrom) {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }
  budget_->release(bytes_);
}

void MemoryBudget::Reservation::shrink_to(std::uint64_t bytes) {
  if (budget_ == nullptr || bytes >= bytes_) return;
  budget_->release(bytes_ - bytes);
  bytes_ = bytes;
}

MemoryBudget::Reservation MemoryBudget::reserve(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  const auto fits = [&] { return reserved_ == 0 || (bytes <= total_ && reserved_ <= total_ - bytes); };
  if (!fits()) {
    ++waits_;
    freed_.wait(lock, fits);
  }
  reserved_ += bytes;
  return Reservation(this, bytes);
}

std::uint64_t MemoryBudget::reserved() const {
  const std::lock_guard lock(mutex_);
  return reserved_;
}

std::uint64_t MemoryBudget::waits() const {
  const std::lock_guard lock(mutex_);
  return waits_;
}

void MemoryBudget::release(std::uint64_t bytes) {
  {
    const std::lock_guard lock(mutex_);
    reserved_ -= bytes;
  }
  freed_.notify_all();
}

}  // namespace vostrane
