// Removing files from the page stops the image jobs on them: JobStops by store id, down to the HEIF decoder
// program a HEIC's job runs, which the stop ends.
#include <gtest/gtest.h>

#include "support.hpp"
#include "tavu/commands/intake.hpp"
#include "tavu/commands/optimize.hpp"
#include "tavu/job_stops.hpp"

namespace tavu {
namespace {

TEST(JobStops, StopsTheJobsOnTheIdsNamedOrAll) {
  JobStops stops;
  const JobStops::Entry first = stops.enter({"source-a", "output-a"});
  const JobStops::Entry second = stops.enter({"source-b", "output-b"});
  stops.stop({"unknown", "source-c"});
  EXPECT_FALSE(first.token().stop_requested());
  EXPECT_FALSE(second.token().stop_requested());
  stops.stop({"output-a"});  // the page removes a result
  EXPECT_TRUE(first.token().stop_requested());
  EXPECT_FALSE(second.token().stop_requested());
  {
    const JobStops::Entry third = stops.enter({"source-c"});
    stops.stop_all();  // clear_all
    EXPECT_TRUE(third.token().stop_requested());
  }
  EXPECT_TRUE(second.token().stop_requested());
  // A job that enters later starts unstopped.
  EXPECT_FALSE(stops.enter({"source-a"}).token().stop_requested());
}

TEST(JobStops, AStoppedHeicJobEndsItsDecoderAndFails) {
  test::reset_store();
  auto added = prepare_image("../../libs/vostrane/tests/data/tiny.heic");
  ASSERT_TRUE(added.ok()) << added.error().message();
  JobStops stops;
  const JobStops::Entry job = stops.enter({added->file.id});
  stops.stop({added->file.id});
  auto result = optimize_image(added->file, ImageFormat::Png, {}, std::nullopt, nullptr, job.token());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "the HEIF decoding was cancelled");
}

}  // namespace
}  // namespace tavu
