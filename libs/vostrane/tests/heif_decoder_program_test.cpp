// The HEIF decoder program on the files that end or swell the process libheif runs in: each fails its own
// read with a message that says why, this process goes on, and no program is left running or unreaped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <stop_token>
#include <thread>

#include "test_files.hpp"
#include "vostrane/heif/decoder.hpp"
#include "vostrane/lib.hpp"

namespace {

using tavu_shared::Bytes;
using tavu_shared::types::ImageFormat;
using tavu_shared::types::OptimizeOptions;
using vostrane::heif::DecoderProcessOptions;
using vostrane::heif::HeifDecoder;
using namespace vostrane::test;

// Every program started so far has been reaped: this process has no child left, running or zombie.
void expect_no_child_left() {
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The largest resident size any reaped child reached.
std::uint64_t children_peak_bytes() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

DecoderProcessOptions stopped() {
  std::stop_source source;
  source.request_stop();
  return DecoderProcessOptions{source.get_token()};
}

TEST(HeifDecoderProgram, AFileThatMakesLibheifAbortFailsAlone) {
  // libheif fails one of its own assertions on this file: the program ends with SIGABRT.
  const Bytes heic = read_fixture("heif/libheif-abort.heic");
  auto decoded = HeifDecoder{}.decode(heic, raster::Limits{});
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().message(), "the HEIF decoder ended with signal 6");
  auto optimized = vostrane::optimize_buffer(heic, ImageFormat::Png, OptimizeOptions{}, "abort");
  ASSERT_FALSE(optimized.ok());
  EXPECT_EQ(optimized.error().message(), "the HEIF decoder ended with signal 6");
  // Still here, and still decoding.
  EXPECT_TRUE(HeifDecoder{}.decode(read_fixture("tiny.heic"), raster::Limits{}).ok());
  expect_no_child_left();
}

TEST(HeifDecoderProgram, ADecoyGridRunsOutOfMemoryUnderTheCap) {
  // The container walk passes this file; libheif reads a 24000x24000 grid canvas from it (3.9 GB). The
  // program's cap follows the size its header states, and the canvas does not fit under it.
  const Bytes heic = read_fixture("heif/decoy-grid-24000.heic");
  auto decoded = HeifDecoder{}.decode(heic, raster::Limits{});
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().message(), "the HEIF decoder stopped: out of memory");
  auto optimized = vostrane::optimize_buffer(heic, ImageFormat::Png, OptimizeOptions{}, "decoy");
  ASSERT_FALSE(optimized.ok());
  EXPECT_EQ(optimized.error().message(), decoded.error().message());
  EXPECT_LT(children_peak_bytes(), std::uint64_t{512} << 20);
  expect_no_child_left();
}

TEST(HeifDecoderProgram, AStopOrTheTimeLimitEndsTheProgram) {
  const Bytes heic = read_fixture("tiny.heic");
  auto cancelled = HeifDecoder(stopped()).decode(heic, raster::Limits{});
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().message(), "the HEIF decoding was cancelled");
  auto header = vostrane::heif::read_header_size(heic, raster::Limits{}, stopped());
  ASSERT_FALSE(header.ok());
  EXPECT_EQ(header.error().message(), "the HEIF decoding was cancelled");
  std::stop_source source;
  source.request_stop();
  auto optimized = vostrane::optimize_buffer(heic, ImageFormat::Png, OptimizeOptions{}, "stopped", raster::Limits{},
                                             nullptr, source.get_token());
  ASSERT_FALSE(optimized.ok());
  EXPECT_EQ(optimized.error().message(), "the HEIF decoding was cancelled");

  auto late = HeifDecoder(DecoderProcessOptions{{}, std::chrono::seconds(0)}).decode(heic, raster::Limits{});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "the HEIF decoder took longer than 0 s");
  expect_no_child_left();
}

TEST(HeifDecoderProgram, DecodesFromManyThreadsAtOnce) {
  // The app's blocking pool starts programs from several threads: each gets its own pipe and its own answer.
  const Bytes heic = read_fixture("heif/grid-2x2.heic");
  std::vector<std::thread> threads;
  std::array<bool, 6> decoded{};
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    threads.emplace_back([&, i] {
      auto image = HeifDecoder{}.decode(heic, raster::Limits{});
      decoded[i] = image.ok() && image->width == 128 && image->height == 100;
    });
  }
  for (auto& thread : threads) thread.join();
  for (const bool ok : decoded) EXPECT_TRUE(ok);
  expect_no_child_left();
}

}  // namespace
