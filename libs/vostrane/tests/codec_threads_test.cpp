// The width of the quantiser's OpenMP team: a job beside other jobs keeps it to the job's own thread, a job
// alone leaves it to the runtime, and the palette PNG comes out the same either way.
#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "codec_threads.hpp"
#include "vostrane/codec_tables.hpp"
#include "vostrane/frames.hpp"
#include "vostrane/lib.hpp"
#include "vostrane/memory.hpp"

namespace vostrane {
namespace {

using tavu_shared::Bytes;
using tavu_shared::types::ImageFormat;
using tavu_shared::types::OptimizeOptions;

TEST(CodecThreads, OnlyThisThreadIsHeldToOneAndOnlyWhileTheGuardLives) {
  std::thread([] {
    const int library_default = omp_get_max_threads();
    {
      const CodecThreads alone(1);
      EXPECT_EQ(omp_get_max_threads(), library_default);
    }
    {
      const CodecThreads beside_others(3);
      EXPECT_EQ(omp_get_max_threads(), 1);
      int elsewhere = 0;
      std::thread([&] { elsewhere = omp_get_max_threads(); }).join();
      EXPECT_EQ(elsewhere, library_default);
    }
    EXPECT_EQ(omp_get_max_threads(), library_default);
  }).join();
}

std::size_t threads_in_process() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A 128 x 128 RGBA PNG of many colours (gradients with a scattered pattern and soft alpha), written by our own
// encoder without the optimiser.
Bytes many_colour_png() {
  constexpr std::uint32_t kSide = 128;
  auto image = raster::Image::create(kSide, kSide, raster::PixelLayout::Rgba8).value();
  auto samples = image.u8();
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      std::uint8_t* p = samples.data() + (std::size_t{y} * kSide + x) * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) ^ (x * y));
      p[3] = static_cast<std::uint8_t>(128 + (x + y) / 4);
    }
  }
  OptimizeOptions options;
  options.fastest = true;
  auto png = encoder_for(ImageFormat::Png)->encode(single_frame_image(std::move(image)), options, raster::Limits{});
  EXPECT_TRUE(png.ok()) << png.error().full_text();
  return png.ok() ? std::move(png).value() : Bytes{};
}

// libimagequant's team stays parked for the thread that started it, so its threads can be counted after
// the job, on the job's thread. The job beside another runs first: a team's threads leave some time after
// their thread has ended, and would still be counted.
TEST(CodecThreads, OnlyAJobAloneStartsTheQuantisersTeamAndTheBytesAreTheSame) {
  if (omp_get_max_threads() < 2) GTEST_SKIP() << "one processor: the quantiser never starts a team";
  const Bytes input = many_colour_png();
  OptimizeOptions options;
  options.indexed = true;
  options.fastest = true;
  options.quality = 80;
  std::vector<Bytes> outputs;
  for (const bool alone : {false, true}) {
    MemoryBudget budget(kDefaultSharedBudget);
    std::optional<MemoryBudget::Reservation> other;
    if (!alone) other.emplace(budget.reserve(1));
    std::size_t before = 0;
    std::size_t after = 0;
    std::optional<Result<OptimizedImage>> result;
    std::thread([&] {
      before = threads_in_process();
      result = optimize_buffer(input, ImageFormat::Png, options, "t", raster::Limits{}, &budget);
      after = threads_in_process();
    }).join();
    ASSERT_TRUE(result && result->ok()) << result->error().full_text();
    if (alone) {
      EXPECT_GT(after, before);
    } else {
      EXPECT_EQ(after, before);
    }
    outputs.push_back((*result)->data);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

}  // namespace
}  // namespace vostrane
