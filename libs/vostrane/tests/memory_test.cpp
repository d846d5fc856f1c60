// The memory rule end to end: frames an encoder collects, the encoder allowance and the optimiser trials it
// leaves room for, the JPEG recompression's size check, the budget jobs share, and running out of memory
// inside a job, which must fail that job and nothing else.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "raster/codecs.hpp"
#include "raster/codecs/bmp.hpp"
#include "test_files.hpp"
#include "vostrane/codec_tables.hpp"
#include "vostrane/jxl/decoder.hpp"
#include "vostrane/lib.hpp"
#include "vostrane/memory.hpp"

// Bytes this process holds through operator new, and their highest mark: what the encoders hold of their own
// (the C libraries' buffers come from malloc and are not counted). Not under the sanitizers, which count
// allocations themselves.
#if !defined(__SANITIZE_ADDRESS__)
namespace {
std::atomic<std::int64_t> live_new_bytes{0};
std::atomic<std::int64_t> peak_new_bytes{0};

void count_new(void* block) {
  const auto now = live_new_bytes += static_cast<std::int64_t>(malloc_usable_size(block));
  for (auto peak = peak_new_bytes.load(); now > peak && !peak_new_bytes.compare_exchange_weak(peak, now);) {
  }
}
}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  count_new(block);
  return block;
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  live_new_bytes -= static_cast<std::int64_t>(malloc_usable_size(block));
  std::free(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept { operator delete(block); }
#endif

namespace vostrane {
namespace {

using raster::PixelLayout;
using tavu_shared::types::ImageFormat;

constexpr std::uint64_t kMiB = 1024 * 1024;

raster::Limits memory_limit(std::uint64_t bytes) { return raster::Limits{std::nullopt, std::nullopt, bytes}; }

bool is_limit_error(const Error& error) { return error.message().starts_with("Limit error"); }

// `count` frames of width x height, each a different flat colour, encoded to `format` by our own encoder.
Bytes animation_file(ImageFormat format, std::uint32_t width, std::uint32_t height, int count) {
  std::vector<Result<ImageFrame>> frames;
  for (int i = 0; i < count; ++i) {
    auto image = raster::Image::create(width, height, PixelLayout::Rgba8);
    for (auto& sample : image->u8()) sample = static_cast<std::uint8_t>(i * 5);
    frames.emplace_back(ImageFrame{std::move(image).value(), 100, 1});
  }
  DecodedImage decoded;
  decoded.width = width;
  decoded.height = height;
  decoded.animated = true;
  decoded.frames = std::make_unique<VectorFrames>(std::move(frames));
  OptimizeOptions options;
  options.fastest = true;
  options.lossless = true;
  auto bytes = encoder_for(format)->encode(std::move(decoded), options, raster::Limits{});
  EXPECT_TRUE(bytes.ok()) << bytes.error().full_text();
  return bytes.ok() ? std::move(bytes).value() : Bytes{};
}

TEST(CollectedFrames, CountTogetherAgainstTheLimit) {
  // 40 frames of 64x64 RGBA hold 640 KiB together; each reader needs only a few canvases.
  OptimizeOptions fastest;
  fastest.fastest = true;
  for (const ImageFormat source : {ImageFormat::Gif, ImageFormat::Png, ImageFormat::WebP}) {
    const Bytes file = animation_file(source, 64, 64, 40);
    const auto whole = optimize_buffer(file, ImageFormat::Png, fastest, "t", memory_limit(1 * kMiB));
    ASSERT_TRUE(whole.ok()) << whole.error().full_text();
    const auto refused = optimize_buffer(file, ImageFormat::Png, fastest, "t", memory_limit(256 * 1024));
    ASSERT_FALSE(refused.ok()) << tavu_shared::types::format_display_name(source);
    EXPECT_TRUE(is_limit_error(refused.error())) << refused.error().full_text();
  }
}

// Runs a job on `input` while another holds one byte of a budget that leaves `room` beside it, then releases
// it: whether the job was still waiting for its share when the byte was released, and its result.
struct HeldBudgetRun {
  bool waited = false;
  std::optional<Result<OptimizedImage>> result;
  std::uint64_t reserved_after = 0;
};

HeldBudgetRun run_while_budget_held(const Bytes& input, std::uint64_t room = 0,
                                    ImageFormat target = ImageFormat::Png,
                                    const OptimizeOptions& options = OptimizeOptions{}) {
  MemoryBudget budget(1 + room);
  std::optional<MemoryBudget::Reservation> other(budget.reserve(1));
  std::atomic<bool> done{false};
  HeldBudgetRun run;
  std::thread job([&] {
    run.result = optimize_buffer(input, target, options, "t", raster::Limits{}, &budget);
    done = true;
  });
  // The job either ends or finds no room beside the byte held here, which the budget counts; a job that waits
  // stays waiting until the byte is released below.
  while (!done && budget.waits() == 0) std::this_thread::yield();
  run.waited = budget.waits() > 0;
  other.reset();
  job.join();
  run.reserved_after = budget.reserved();
  return run;
}

TEST(CollectedFrames, AnAnimatedPngHoldsEachFrameOnce) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "allocations are counted by the sanitizers here";
#else
  // Each further frame (changing whole) adds its decoded pixels once to what the PNG encoder and its optimiser
  // hold at their peak, 4 bytes a pixel, or 1 as palette indices: not copies of it as a stored file, its
  // rows again and a 16-bit copy, which made an animation hold several times what its plan counts.
  OptimizeOptions indexed;
  indexed.indexed = true;
  const struct {
    const char* name;
    OptimizeOptions options;
  } cases[] = {{"truecolour", OptimizeOptions{}}, {"indexed", indexed}};
  constexpr std::uint32_t kWidth = 120;
  constexpr std::uint32_t kHeight = 90;
  const auto peak_for = [&](int frames, const OptimizeOptions& options) {
    const Bytes gif = animation_file(ImageFormat::Gif, kWidth, kHeight, frames);
    const std::int64_t before = live_new_bytes.load();
    peak_new_bytes = before;
    const auto result = optimize_buffer(gif, ImageFormat::Png, options, "t", raster::Limits{});
    EXPECT_TRUE(result.ok()) << result.error().full_text();
    return peak_new_bytes.load() - before;
  };
  for (const auto& c : cases) {
    // The optimiser's trials run on threads of their own, so that what they hold at the peak varies from run
    // to run by a few frames' rows: 160 frames make that small beside the frames themselves.
    const std::int64_t growth = peak_for(170, c.options) - peak_for(10, c.options);
    const std::int64_t frames = 160 * std::int64_t{kWidth} * kHeight * 4;
    EXPECT_LE(growth, frames * 3 / 2) << c.name;
  }
#endif
}

TEST(CollectedFrames, AnAvifSequenceStatingMoreThanThePngEncoderCanKeepIsRefusedBeforeDecoding) {
  // `python3 make_flat_y4m.py OUT 4000 12` in data/avif, then `avifenc -s 10 OUT FILE`: twelve 4000x4000
  // frames in 2,099 bytes. Kept whole for PNG output they need 768 MB.
  const Bytes avif = test::read_fixture("avif/12-frames-of-4000.avif");
  // Refused without waiting for the budget another job holds whole: before its share, so before decoding.
  const HeldBudgetRun run = run_while_budget_held(avif);
  EXPECT_FALSE(run.waited);
  ASSERT_TRUE(run.result && !run.result->ok());
  EXPECT_EQ(run.result->error().full_text(),
            "Limit error: the 12 frames of 4000x4000 pixels that the PNG encoder keeps need 768000000 bytes, more "
            "than the 536870912 bytes allowed");
  // A sequence whose frames fit is still written as an animated PNG.
  const auto sequence = optimize_buffer(test::read_fixture("sequence.avif"), ImageFormat::Png, std::nullopt, "t",
                                        raster::Limits{});
  ASSERT_TRUE(sequence.ok()) << sequence.error().full_text();
  const std::string_view png(reinterpret_cast<const char*>(sequence->data.data()), sequence->data.size());
  EXPECT_NE(png.find("acTL"), std::string_view::npos);
}

TEST(EncoderPlan, FewerTrialsOnLargerImagesAndTheLimitErrorWhenNothingFits) {
  const raster::Limits limits{};  // 512 MiB, so a 1.5 GiB allowance
  OptimizeOptions defaults;
  const unsigned processors = std::max(std::thread::hardware_concurrency(), 1U);
  const auto small = plan_encoder(ImageFormat::Png, 1000, 1000, FrameCount::Still, defaults, limits);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small->optimiser_trials, processors);
  EXPECT_LE(small->bytes, *encoder_allowance(ImageFormat::Png, FrameCount::Still, limits));

  // Each step up in size leaves room for no more trials than the one before, and never for none.
  unsigned previous = small->optimiser_trials;
  for (const std::uint32_t side : {4000u, 6000u, 7000u}) {
    const auto plan = plan_encoder(ImageFormat::Png, side, side, FrameCount::Still, defaults, limits);
    ASSERT_TRUE(plan.ok()) << side << ": " << plan.error().full_text();
    EXPECT_GE(plan->optimiser_trials, 1u);
    EXPECT_LE(plan->optimiser_trials, previous);
    EXPECT_LE(plan->bytes, *encoder_allowance(ImageFormat::Png, FrameCount::Still, limits)) << side;
    previous = plan->optimiser_trials;
  }
  EXPECT_EQ(small->optimiser_final_round, 0u) << "every processor already runs a trial";
  // What a second trial does not fit in goes to the final compressions' threads, and the plan still fits.
  const auto one_trial = plan_encoder(ImageFormat::Png, 7000, 7000, FrameCount::Still, defaults, limits);
  EXPECT_EQ(one_trial->optimiser_trials, 1u);
  EXPECT_GT(one_trial->optimiser_final_round, 0u);
  EXPECT_EQ(one_trial->bytes, *encoder_allowance(ImageFormat::Png, FrameCount::Still, limits));
  // An animated PNG's optimiser has no final compressions, and its frames are counted apart: its trials alone,
  // less than a still's plan.
  const auto animation = plan_encoder(ImageFormat::Png, 7000, 7000, FrameCount::Animation, defaults, limits);
  ASSERT_TRUE(animation.ok()) << animation.error().full_text();
  EXPECT_GE(animation->optimiser_trials, 1u);
  EXPECT_EQ(animation->optimiser_final_round, 0u);
  EXPECT_LT(animation->bytes, one_trial->bytes);

  const struct {
    ImageFormat target;
    bool fastest;
    std::uint32_t side;
    bool fits;
  } cases[] = {
      {ImageFormat::Png, false, 11000, false},  {ImageFormat::WebP, false, 11000, false},
      {ImageFormat::Jpeg, false, 11000, true},  {ImageFormat::Bmp, false, 11000, true},
      {ImageFormat::Png, false, 65535, false},  {ImageFormat::Jpeg, false, 65535, false},
      {ImageFormat::Avif, false, 11000, false}, {ImageFormat::Jxl, false, 11000, false},
  };
  for (const auto& c : cases) {
    OptimizeOptions options;
    options.fastest = c.fastest;
    const auto plan = plan_encoder(c.target, c.side, c.side, FrameCount::Still, options, limits);
    EXPECT_EQ(plan.ok(), c.fits) << tavu_shared::types::format_display_name(c.target) << " " << c.side;
    if (!plan.ok()) {
      EXPECT_TRUE(is_limit_error(plan.error())) << plan.error().full_text();
    }
  }
  // A size too large for 64 bits is said to be so, not shown as the saturated count.
  const auto uncountable = plan_encoder(ImageFormat::Png, UINT32_MAX, UINT32_MAX, FrameCount::Still, defaults, limits);
  ASSERT_FALSE(uncountable.ok());
  EXPECT_THAT(uncountable.error().message(),
              ::testing::StartsWith("Limit error: the image needs more bytes than can be counted, more than the "));
  // Without a memory limit every plan fits.
  EXPECT_TRUE(plan_encoder(ImageFormat::Png, 65535, 65535, FrameCount::Still, defaults, raster::Limits::none()).ok());
}

TEST(EncoderPlan, AvifAndJxlFitA50MegapixelPhotoButNotAnythingLarger) {
  const raster::Limits limits{};
  OptimizeOptions lossy;
  lossy.lossless = false;
  OptimizeOptions lossless;
  lossless.lossless = true;
  const struct {
    ImageFormat target;
    FrameCount frames;
    const OptimizeOptions& options;
    std::uint32_t width;
    std::uint32_t height;
    bool fits;
    bool patch_search;
  } cases[] = {
      {ImageFormat::Avif, FrameCount::Still, lossy, 8660, 5774, true, true},
      {ImageFormat::Avif, FrameCount::Still, lossless, 8660, 5774, true, true},
      {ImageFormat::Avif, FrameCount::Still, lossy, 11000, 11000, false, true},
      // aom in an animation, within the larger allowance: 4K fits lossy (held: 2.9 GB with 10 frames), not
      // lossless (3.7 GB with 3); 1440p fits lossless (2 GB with 10 frames); 12 megapixels fit neither.
      {ImageFormat::Avif, FrameCount::Animation, lossy, 3840, 2160, true, true},
      {ImageFormat::Avif, FrameCount::Animation, lossless, 3840, 2160, false, true},
      {ImageFormat::Avif, FrameCount::Animation, lossless, 2560, 1440, true, true},
      {ImageFormat::Avif, FrameCount::Animation, lossy, 4240, 2830, false, true},
      // Before its pixels are seen a lossy JPEG XL is planned as a photo, without libjxl's patch search;
      // lossless keeps the search while it fits. Beyond the allowance both are refused.
      {ImageFormat::Jxl, FrameCount::Still, lossy, 4240, 2830, true, false},
      {ImageFormat::Jxl, FrameCount::Still, lossy, 8660, 5774, true, false},
      {ImageFormat::Jxl, FrameCount::Still, lossless, 4240, 2830, true, true},
      {ImageFormat::Jxl, FrameCount::Still, lossless, 8660, 5774, true, false},
      {ImageFormat::Jxl, FrameCount::Still, lossy, 11000, 11000, false, false},
  };
  for (const auto& c : cases) {
    const auto plan = plan_encoder(c.target, c.width, c.height, c.frames, c.options, limits);
    const auto name = fmt::format("{} {}x{} lossless {} animation {}", format_display_name(c.target), c.width,
                                  c.height, c.options.lossless.value_or(false), c.frames == FrameCount::Animation);
    ASSERT_EQ(plan.ok(), c.fits) << name;
    if (!plan.ok()) {
      EXPECT_TRUE(is_limit_error(plan.error())) << plan.error().full_text();
      continue;
    }
    EXPECT_LE(plan->bytes, *encoder_allowance(c.target, c.frames, limits)) << name;
    EXPECT_EQ(plan->jxl_patch_search, c.patch_search) << name;
  }
  const auto allowance = [&](ImageFormat target, FrameCount frames) {
    return *encoder_allowance(target, frames, limits);
  };
  EXPECT_GT(allowance(ImageFormat::Jxl, FrameCount::Still), allowance(ImageFormat::Avif, FrameCount::Still));
  EXPECT_EQ(allowance(ImageFormat::Avif, FrameCount::Animation), allowance(ImageFormat::Jxl, FrameCount::Still));
  // A 4K animation with its canvas takes more than half the shared budget: it encodes alone.
  const auto four_k = plan_encoder(ImageFormat::Avif, 3840, 2160, FrameCount::Animation, lossy, limits);
  EXPECT_GT(2 * (four_k->bytes + 3840ull * 2160 * 4), kDefaultSharedBudget);
}

TEST(EncoderPlan, JxlPlansThePatchSearchOnlyForTextAndGraphicsWhileItFits) {
  const raster::Limits limits{};  // a 3 GiB allowance for JPEG XL
  OptimizeOptions lossy;
  OptimizeOptions lossless;
  lossless.lossless = true;
  const struct {
    JxlContent content;
    const OptimizeOptions& options;
    std::uint32_t width;
    std::uint32_t height;
    std::uint64_t bytes_a_pixel;  // 0: refused
    bool patch_search;
  } cases[] = {
      // A 16-megapixel photo: four share the budget where the search's figure let one run at a time.
      {JxlContent::Photo, lossy, 5312, 2988, 44, false},
      {JxlContent::TextOrGraphics, lossy, 5312, 2988, 140, true},
      {JxlContent::Photo, lossless, 5312, 2988, 140, true},
      // Text of 24 megapixels is too large for the search; of 80 too large for libjxl.
      {JxlContent::TextOrGraphics, lossy, 5656, 4242, 44, false},
      {JxlContent::TextOrGraphics, lossless, 5656, 4242, 53, false},
      {JxlContent::TextOrGraphics, lossy, 10328, 7746, 0, false},
      {JxlContent::Photo, lossy, 10328, 7746, 0, false},
  };
  for (const auto& c : cases) {
    const auto plan = plan_jxl_encoder(c.width, c.height, c.content, c.options, limits);
    const auto name = fmt::format("{}x{} text {} lossless {}", c.width, c.height,
                                  c.content == JxlContent::TextOrGraphics, c.options.lossless.value_or(false));
    ASSERT_EQ(plan.ok(), c.bytes_a_pixel > 0) << name;
    if (!plan.ok()) {
      EXPECT_TRUE(is_limit_error(plan.error())) << plan.error().full_text();
      continue;
    }
    EXPECT_EQ(plan->bytes, std::uint64_t{c.width} * c.height * c.bytes_a_pixel) << name;
    EXPECT_EQ(plan->jxl_patch_search, c.patch_search) << name;
  }
  // Each with its decoded source, as a job reserves them.
  const std::uint64_t source = 5312ull * 2988 * 4;
  const auto photo = plan_jxl_encoder(5312, 2988, JxlContent::Photo, lossy, limits);
  const auto text = plan_jxl_encoder(5312, 2988, JxlContent::TextOrGraphics, lossy, limits);
  EXPECT_LE(4 * (photo->bytes + source), kDefaultSharedBudget);
  EXPECT_GT(2 * (text->bytes + source), kDefaultSharedBudget);
}

// A 1 KB BMP whose run-length data ends at once: a width x height image of palette colour 0.
Bytes rle8_bmp(std::uint32_t width, std::uint32_t height) {
  Bytes file;
  const auto put16 = [&](std::uint32_t v) { file.insert(file.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  const auto put32 = [&](std::uint32_t v) {
    put16(v & 0xffff);
    put16(v >> 16);
  };
  const std::uint32_t data_offset = 14 + 40 + 256 * 4;
  file.insert(file.end(), {'B', 'M'});
  put32(data_offset + 2);
  put32(0);
  put32(data_offset);
  put32(40);
  put32(width);
  put32(height);
  put16(1);
  put16(8);
  put32(1);  // BI_RLE8
  put32(2);
  put32(2835);
  put32(2835);
  put32(256);
  put32(0);
  for (int i = 0; i < 256; ++i) put32(static_cast<std::uint32_t>(i) * 0x010101u);
  file.insert(file.end(), {0, 1});  // end of bitmap
  return file;
}

TEST(EncoderPlan, ALargeImageThatDecodesFailsBeforeEncodingWhenItsEncoderCannotFit) {
  // Decodes within 5 MiB (1100 x 1100 RGBA), but PNG's working set would need far more than its allowance.
  const Bytes bmp = rle8_bmp(1100, 1100);
  const auto decoded = raster::bmp::read(bmp, memory_limit(5 * kMiB));
  ASSERT_TRUE(decoded.ok()) << decoded.error().full_text();
  const auto png = optimize_buffer(bmp, ImageFormat::Png, OptimizeOptions{}, "t", memory_limit(5 * kMiB));
  ASSERT_FALSE(png.ok());
  EXPECT_TRUE(is_limit_error(png.error())) << png.error().full_text();
  EXPECT_TRUE(optimize_buffer(bmp, ImageFormat::Png, OptimizeOptions{}, "t", memory_limit(64 * kMiB)).ok());
}

TEST(EncoderPlan, AOneFrameGifBecomesAStillAvifWhereAnAnimationWouldNotFit) {
  // 200 x 200 under a 1 MiB limit: a still AVIF fits its allowance, aom's lookahead for an animation does not.
  OptimizeOptions options;
  options.quality = 60;
  options.speed = 10;
  const auto one = optimize_buffer(animation_file(ImageFormat::Gif, 200, 200, 1), ImageFormat::Avif, options, "t",
                                   memory_limit(kMiB));
  EXPECT_TRUE(one.ok()) << one.error().full_text();
  const auto two = optimize_buffer(animation_file(ImageFormat::Gif, 200, 200, 2), ImageFormat::Avif, options, "t",
                                   memory_limit(kMiB));
  ASSERT_FALSE(two.ok());
  EXPECT_TRUE(is_limit_error(two.error())) << two.error().full_text();
}

// `jpeg` with its frame header claiming width x height; the test fails when it has no such header.
Bytes declaring_size(Bytes jpeg, std::uint32_t width, std::uint32_t height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height & 0xff);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width & 0xff);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// A width x height JPEG of one flat colour, turned by an EXIF orientation when one is given.
Bytes flat_jpeg(std::uint32_t width, std::uint32_t height, std::optional<unsigned> orientation = std::nullopt) {
  auto image = raster::Image::create(width, height, PixelLayout::Rgb8);
  std::fill(image->u8().begin(), image->u8().end(), std::uint8_t{90});
  Bytes jpeg = raster::write_image(*image, raster::Format::Jpeg).value();
  return orientation ? test::jpeg_with_exif(jpeg, test::exif_with_orientation(*orientation)) : jpeg;
}

// The data of a small baseline JPEG under a frame header that declares width x height, ending before its
// end-of-image marker: a job that gets past its plans fails in the decoder, which has filled none of those
// pixels.
Bytes truncated_jpeg_declaring(std::uint32_t width, std::uint32_t height, std::optional<unsigned> orientation) {
  Bytes jpeg = declaring_size(test::read_fixture("tiny.jpg"), width, height);
  if (orientation) jpeg = test::jpeg_with_exif(jpeg, test::exif_with_orientation(*orientation));
  jpeg.resize(jpeg.size() - 2);
  return jpeg;
}

OptimizeOptions fitted_into(std::uint32_t width, std::uint32_t height) {
  OptimizeOptions options;
  options.resize = tavu_shared::types::ResizeOptions{width, height, tavu_shared::types::ResizeType::DownsizeContain};
  return options;
}

TEST(EncoderPlan, AQuarterTurnedPictureIsPlannedAtTheSizeItIsShownAt) {
  // A portrait photo stored on its side: fitted into a landscape box as shown it is far smaller than as stored.
  // As stored, 10000 x 7500 into JPEG XL needs 3.3 GB, above the 3 GiB allowance; as shown, 5625 x 7500 fits.
  // Declared sizes over truncated data: a job planned to fit reaches the decoder.
  const OptimizeOptions box = fitted_into(10000, 7500);
  const struct {
    const char* name;
    Bytes jpeg;
    bool planned;
  } declared_cases[] = {
      {"turned by EXIF", truncated_jpeg_declaring(10000, 7500, 6), true},
      {"stored upright", truncated_jpeg_declaring(7500, 10000, std::nullopt), true},
      {"landscape", truncated_jpeg_declaring(10000, 7500, 1), false},
  };
  for (const auto& c : declared_cases) {
    const auto result = optimize_buffer(c.jpeg, ImageFormat::Jxl, box, "t");
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(is_limit_error(result.error()), !c.planned) << c.name << ": " << result.error().full_text();
  }

  // The same, encoded whole, at a size that a smaller limit (and so allowance) puts in the same place: as
  // stored, 640 x 480 needs 13.5 MB, above the 12 MiB allowance; as shown, 360 x 480 needs 7.6 MB.
  const raster::Limits limits = memory_limit(2 * kMiB);
  const auto fitted = tavu_shared::types::target_size({480, 640}, *fitted_into(640, 480).resize);
  const struct {
    const char* name;
    Bytes jpeg;
    bool encoded;
  } encoded_cases[] = {
      {"turned by EXIF", flat_jpeg(640, 480, 6), true},
      {"stored upright", flat_jpeg(480, 640), true},
      {"landscape", flat_jpeg(640, 480, 1), false},
  };
  for (const auto& c : encoded_cases) {
    const auto result = optimize_buffer(c.jpeg, ImageFormat::Jxl, fitted_into(640, 480), "t", limits);
    ASSERT_EQ(result.ok(), c.encoded) << c.name << ": " << (result.ok() ? "" : result.error().full_text());
    if (!result.ok()) {
      EXPECT_TRUE(is_limit_error(result.error())) << c.name << ": " << result.error().full_text();
      continue;
    }
    EXPECT_EQ(result->output_size, fitted) << c.name;
  }
}

TEST(JpegRecompression, TheDeclaredSizeIsCheckedBeforeLibjxlSeesIt) {
  OptimizeOptions lossless;
  lossless.lossless = true;
  // The photo fixture with its frame header claiming side x side: 30000 is beyond the decoding limit, 13000
  // within it but beyond what libjxl may hold while it recompresses.
  for (const std::uint32_t side : {30000u, 13000u}) {
    const Bytes jpeg = declaring_size(test::read_fixture("photo.jpg"), side, side);
    const auto result = optimize_buffer(jpeg, ImageFormat::Jxl, lossless, "t");
    ASSERT_FALSE(result.ok()) << side;
    EXPECT_TRUE(is_limit_error(result.error())) << side << ": " << result.error().full_text();
  }
  EXPECT_TRUE(optimize_buffer(test::read_fixture("photo.jpg"), ImageFormat::Jxl, lossless, "t").ok());
}

TEST(MemoryBudget, ReservationsWaitForRoomAndALargeOneRunsAlone) {
  MemoryBudget budget(100);
  std::optional<MemoryBudget::Reservation> first(budget.reserve(70));
  std::atomic<bool> second_in{false};
  std::thread second([&] {
    const auto held = budget.reserve(50);
    second_in = true;
  });
  // The budget tells when the second finds no room; a second let in at once ends the wait as well.
  while (budget.waits() == 0 && !second_in) std::this_thread::yield();
  EXPECT_FALSE(second_in);
  EXPECT_EQ(budget.waits(), 1u);
  EXPECT_EQ(budget.reserved(), 70u);
  // Shrunk, the first leaves room for the second at once.
  first->shrink_to(40);
  second.join();
  EXPECT_TRUE(second_in);
  EXPECT_EQ(budget.reserved(), 40u);
  first.reset();
  EXPECT_EQ(budget.reserved(), 0u);
  { const auto alone = budget.reserve(500); EXPECT_EQ(budget.reserved(), 500u); }
  EXPECT_EQ(budget.reserved(), 0u);
}

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(MemoryBudget, ALargeShareReturnsFreedMemoryToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators hold freed memory in quarantine, not in the C library's arenas";
#endif
  // 64 MiB written and freed inside the heap, below a block still held so that free alone keeps them: what a
  // codec leaves behind. A small job's share going back leaves them with the allocator, a large one's not.
  constexpr std::size_t kBlock = 64 * 1024;
  std::vector<void*> blocks(1024);
  for (void*& block : blocks) block = std::memset(std::malloc(kBlock), 1, kBlock);
  void* held = std::malloc(kBlock);
  asm volatile("" : : "r"(blocks.data()), "r"(held) : "memory");  // the blocks are written, not elided
  for (void* block : blocks) std::free(block);
  MemoryBudget budget(kDefaultSharedBudget);
  const std::uint64_t before = resident_bytes();
  { const auto small = budget.reserve(kReturnFreedMemoryFrom / 4); }
  const std::uint64_t after_small = resident_bytes();
  { const auto large = budget.reserve(kReturnFreedMemoryFrom); }
  const std::uint64_t after_large = resident_bytes();
  std::free(held);
  EXPECT_GT(before, 64u << 20);
  EXPECT_GT(after_small + (16u << 20), before);
  EXPECT_LT(after_large + (48u << 20), after_small);
}

TEST(MemoryBudget, AJobWaitsForItsShareAndGivesItBack) {
  // Room for one job at a time: while another holds the budget, a job waits, and it gives its share back.
  const HeldBudgetRun run = run_while_budget_held(rle8_bmp(64, 64));
  EXPECT_TRUE(run.waited);
  ASSERT_TRUE(run.result && run.result->ok());
  EXPECT_EQ(run.reserved_after, 0u);
}

TEST(MemoryBudget, AQuarterTurnedJobReservesTheCopyOfTheTurnBeforeItDecodes) {
  // Left exactly the share of an upright picture, a job that will turn one of the same size waits for the
  // share that counts the turn's copy: a share that grew only after decoding would wait holding the decoded
  // pixels. Headers of 1000 x 750 (750 x 1000 upright) over truncated data, so that the jobs end in the decoder.
  const auto plan = plan_encoder(ImageFormat::Png, 750, 1000, FrameCount::Still,
                                 prepare_encoder_options(ImageFormat::Png, OptimizeOptions{}), raster::Limits{});
  ASSERT_TRUE(plan.ok());
  const std::uint64_t upright_share = plan->bytes + 750 * 1000 * 4;
  const struct {
    const char* name;
    Bytes jpeg;
    std::uint64_t room;
    bool waits;
  } cases[] = {
      {"upright", truncated_jpeg_declaring(750, 1000, std::nullopt), upright_share, false},
      {"turned", truncated_jpeg_declaring(1000, 750, 6), upright_share, true},
      {"turned with room for its copy", truncated_jpeg_declaring(1000, 750, 6), upright_share + 750 * 1000 * 4, false},
  };
  for (const auto& c : cases) {
    const HeldBudgetRun run = run_while_budget_held(c.jpeg, c.room);
    EXPECT_EQ(run.waited, c.waits) << c.name;
    ASSERT_TRUE(run.result && !run.result->ok()) << c.name;
    EXPECT_FALSE(is_limit_error(run.result->error())) << c.name << ": " << run.result->error().full_text();
    EXPECT_EQ(run.reserved_after, 0u) << c.name;
  }
}

TEST(MemoryBudget, AGifIntoAvifTakesAnAnimationsShareOnlyWhenItsSecondFrameIsMet) {
  // Left a still's share exactly, a GIF of one frame runs at once: its lone frame is encoded as a still. One
  // of two frames waits for the animation's share, which it takes on meeting its second frame, before aom
  // holds its lookahead: a share taken only for the encoder would not make it wait.
  OptimizeOptions options;
  options.speed = 10;
  const OptimizeOptions prepared = prepare_encoder_options(ImageFormat::Avif, options);
  const auto share = [&](FrameCount frames) {
    return plan_encoder(ImageFormat::Avif, 64, 64, frames, prepared, raster::Limits{}).value().bytes + 64 * 64 * 4;
  };
  const std::uint64_t still = share(FrameCount::Still);
  const std::uint64_t animation = share(FrameCount::Animation);
  ASSERT_GT(animation, still);
  const struct {
    int frames;
    std::uint64_t room;
    bool waits;
  } cases[] = {
      {1, still, false}, {1, still - 1, true}, {2, still, true}, {2, animation - 1, true}, {2, animation, false},
  };
  for (const auto& c : cases) {
    const std::string name = fmt::format("{} frame(s) beside room for {} bytes", c.frames, c.room);
    const HeldBudgetRun run =
        run_while_budget_held(animation_file(ImageFormat::Gif, 64, 64, c.frames), c.room, ImageFormat::Avif, options);
    EXPECT_EQ(run.waited, c.waits) << name;
    ASSERT_TRUE(run.result && run.result->ok()) << name;
    EXPECT_EQ(run.reserved_after, 0u) << name;
  }
}

TEST(MemoryBudget, HeicAndJxlInputsReserveBeforeTheyDecode) {
  // Files whose headers are sound and whose pixels cannot be decoded: a job that reserves before its decoder
  // runs is still waiting for its share when the budget is released, and fails in the decoder afterwards.
  // The HEIC is tiny.heic with the length of its first NAL unit (the four bytes after the mdat box's header)
  // set to 0xFFFFFFFF; the JPEG XL is tiny.jxl cut after its first 20 bytes, which hold its basic info.
  Bytes heic = test::read_fixture("tiny.heic");
  const std::string_view text(reinterpret_cast<const char*>(heic.data()), heic.size());
  const std::size_t mdat = text.find("mdat");
  ASSERT_NE(mdat, std::string_view::npos);
  std::fill_n(heic.begin() + static_cast<std::ptrdiff_t>(mdat + 4), 4, 0xFF);
  Bytes jxl = test::read_fixture("tiny.jxl");
  jxl.resize(20);

  const struct {
    const char* name;
    const Bytes& input;
    const char* decoder_error;
  } cases[] = {{"HEIC", heic, "NAL unit size is invalid"}, {"JPEG XL", jxl, "JPEG XL data could not be decoded"}};
  for (const auto& c : cases) {
    const HeldBudgetRun run = run_while_budget_held(c.input);
    EXPECT_TRUE(run.waited) << c.name;
    ASSERT_TRUE(run.result && !run.result->ok()) << c.name;
    EXPECT_NE(run.result->error().full_text().find(c.decoder_error), std::string::npos)
        << c.name << ": " << run.result->error().full_text();
    EXPECT_EQ(run.reserved_after, 0u) << c.name;
  }
}

TEST(MemoryBudget, AJxlAnimationReservesWhatLibjxlHoldsWhileItComposes) {
  // 200 frames of 1000x900 (libs/vostrane/tests/data/jxl): left the share of the frame and its encoder only, the
  // job waits for room for what libjxl holds while it composes the frames too.
  const Bytes jxl = test::read_fixture("jxl/200-boxes-on-1000x900.jxl");
  const auto header = jxl::read_header(jxl, raster::Limits{});
  ASSERT_TRUE(header.ok()) << header.error().full_text();
  ASSERT_GT(header->decoding_bytes, 0u);
  const auto plan = plan_encoder(ImageFormat::Png, 1000, 900, FrameCount::Still,
                                 prepare_encoder_options(ImageFormat::Png, OptimizeOptions{}), raster::Limits{});
  ASSERT_TRUE(plan.ok());
  const std::uint64_t frame_share = plan->bytes + 1000 * 900 * 4;
  const std::uint64_t whole_share = frame_share + header->decoding_bytes;
  for (const auto& [room, waits] : {std::pair{frame_share, true}, std::pair{whole_share, false}}) {
    const HeldBudgetRun run = run_while_budget_held(jxl, room);
    EXPECT_EQ(run.waited, waits) << room;
    ASSERT_TRUE(run.result && run.result->ok()) << room;
    EXPECT_EQ(run.reserved_after, 0u) << room;
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressLimitWorks = false;  // sanitizers reserve terabytes of address space up front
#else
constexpr bool kAddressLimitWorks = true;
#endif

std::uint64_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    std::uint64_t kib = 0;
    if (key == "VmSize:" && status >> kib) return kib * 1024;
  }
  return 0;
}

// A side x side image (1000 x 1000: 4 MB decoded) encoded to a target in a fresh process whose address space may grow by a
// given headroom only. A fresh process, because memory that earlier tests freed but malloc kept would let a
// forked child allocate far past its limit. The run's parameters come in the environment, its message goes
// out through descriptor 3; the process must end normally, whatever the job meets.
constexpr const char* kJobVariable = "TAVU_MEMORY_JOB";

TEST(OutOfMemory, DISABLED_OneJobWithinAnAddressLimit) {
  const char* job = std::getenv(kJobVariable);
  if (job == nullptr) GTEST_SKIP() << "run by FailsTheJobWithAClearErrorAndTheProcessGoesOn";
  unsigned target = 0;
  unsigned fastest = 0;
  unsigned side = 0;
  unsigned long long headroom = 0;
  ASSERT_EQ(std::sscanf(job, "%u %u %u %llu", &target, &fastest, &side, &headroom), 4);
  const Bytes bmp = rle8_bmp(side, side);
  OptimizeOptions options;
  options.fastest = fastest != 0;
  // One malloc arena: each thread's own arena would reserve 64 MiB of address space it never uses.
  ::mallopt(M_ARENA_MAX, 1);
  const rlimit limit{mapped_bytes() + headroom, RLIM_INFINITY};
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
  const auto result = optimize_buffer(bmp, static_cast<ImageFormat>(target), options, "t");
  const std::string message = result.ok() ? std::string("ok") : result.error().full_text();
  (void)!::write(3, message.data(), message.size());
  ::_exit(0);
}

std::optional<std::string> run_with_headroom(ImageFormat target, bool fastest, std::uint32_t side,
                                             std::uint64_t headroom) {
  const std::string job = fmt::format("{}={} {} {} {}", kJobVariable, static_cast<unsigned>(target), fastest ? 1 : 0,
                                      side, headroom);
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_ends[1], 3);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    char* const argv[] = {const_cast<char*>("memory-job"), const_cast<char*>("--gtest_also_run_disabled_tests"),
                          const_cast<char*>("--gtest_filter=OutOfMemory.DISABLED_OneJobWithinAnAddressLimit"),
                          nullptr};
    char* const envp[] = {const_cast<char*>(job.c_str()), nullptr};
    ::execve("/proc/self/exe", argv, envp);
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return message;
}

TEST(OutOfMemory, FailsTheJobWithAClearErrorAndTheProcessGoesOn) {
  if (!kAddressLimitWorks) GTEST_SKIP() << "an address-space limit cannot be set under the sanitizers";
  // Doubling the room from almost nothing until the job succeeds makes it fail in its stages in turn
  // (decoding, converting, the codec library, the PNG optimiser and its threads, writing the output through a
  // C library). The targets run side by side, each in its own processes.
  struct Case {
    ImageFormat target;
    bool fastest;
    std::uint32_t side;  // the optimiser's trials take long on large images, and run on threads from 128 x 128
    std::vector<std::uint64_t> abnormal_ends;  // headrooms at which the process did not end normally
    std::set<std::string> failures;
    bool succeeded = false;
  };
  std::vector<Case> cases{{ImageFormat::Png, true, 1000, {}, {}},  {ImageFormat::Png, false, 400, {}, {}},
                          {ImageFormat::Jpeg, true, 1000, {}, {}}, {ImageFormat::WebP, true, 1000, {}, {}},
                          {ImageFormat::Tiff, true, 1000, {}, {}}, {ImageFormat::Gif, true, 1000, {}, {}}};
  {
    std::vector<std::jthread> runners;
    for (Case& c : cases) {
      runners.emplace_back([&c] {
        for (std::uint64_t headroom = kMiB; headroom <= 256 * kMiB && !c.succeeded; headroom *= 2) {
          const auto message = run_with_headroom(c.target, c.fastest, c.side, headroom);
          if (!message) c.abnormal_ends.push_back(headroom / kMiB);
          c.succeeded = message == "ok";
          if (message && !c.succeeded) c.failures.insert(*message);
        }
      });
    }
  }
  for (const Case& c : cases) {
    const auto name = fmt::format("{} (fastest {})", tavu_shared::types::format_display_name(c.target), c.fastest);
    EXPECT_TRUE(c.abnormal_ends.empty()) << name << ": the process ended abnormally with "
                                         << fmt::format("{}", fmt::join(c.abnormal_ends, ", ")) << " MiB";
    EXPECT_TRUE(c.succeeded) << name;
    EXPECT_FALSE(c.failures.empty()) << name << " never ran out of memory";
    for (const auto& failure : c.failures) {
      // libwebp's "no error" code must never stand for a failure.
      EXPECT_EQ(failure.find("VP8_ENC_OK"), std::string::npos) << name << ": " << failure;
    }
  }
}

}  // namespace
}  // namespace vostrane
