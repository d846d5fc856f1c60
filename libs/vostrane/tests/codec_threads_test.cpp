// The width of the quantiser's OpenMP team: every job keeps it to the job's own thread, alone or beside other
// jobs, and the palette PNG comes out the same either way.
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
      const CodecThreads guard;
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

// libimagequant's team stays parked for the thread that started it, so its threads could be counted after
// the job, on the job's thread. The quantiser's own call with its team (on a thread that never ran a job, so
// that no team of it is still leaving while the jobs count) gives the bytes that the jobs must match.
TEST(CodecThreads, NoJobStartsTheQuantisersTeamAndTheBytesAreTheSame) {
  if (omp_get_max_threads() < 2) GTEST_SKIP() << "one processor: the quantiser never starts a team";
  const Bytes input = many_colour_png();
  OptimizeOptions options;
  options.indexed = true;
  options.fastest = true;
  options.quality = 80;
  std::vector<Bytes> outputs;
  const auto on_fresh_thread = [&](const auto& job) {
    std::size_t before = 0;
    std::size_t after = 0;
    std::thread([&] {
      before = threads_in_process();
      outputs.push_back(job());
      after = threads_in_process();
    }).join();
    return after - before;
  };
  for (const bool alone : {false, true}) {
    MemoryBudget budget(kDefaultSharedBudget);
    std::optional<MemoryBudget::Reservation> other;
    if (!alone) other.emplace(budget.reserve(1));
    EXPECT_EQ(on_fresh_thread([&] {
                auto result = optimize_buffer(input, ImageFormat::Png, options, "t", raster::Limits{}, &budget);
                EXPECT_TRUE(result.ok()) << result.error().full_text();
                return result.ok() ? std::move(result)->data : Bytes{};
              }),
              0u)
        << (alone ? "alone" : "beside another job");
  }
  // The encoder called without the pipeline's guard quantises with the runtime's own team.
  EXPECT_GT(on_fresh_thread([&] {
              auto decoded = decoder_for(ImageFormat::Png)->decode(input, raster::Limits{});
              EXPECT_TRUE(decoded.ok()) << decoded.error().full_text();
              if (!decoded.ok()) return Bytes{};
              auto png = encoder_for(ImageFormat::Png)->encode(std::move(decoded).value(), options, raster::Limits{});
              EXPECT_TRUE(png.ok()) << png.error().full_text();
              return png.ok() ? std::move(png).value() : Bytes{};
            }),
            0u);
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_FALSE(outputs[0].empty());
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(outputs[0], outputs[2]);
}

}  // namespace
}  // namespace vostrane
