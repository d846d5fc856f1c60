// Add batches: the progress throttle, the batch over paths and the events it sends.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "support.hpp"
#include "tavu/message.hpp"

namespace tavu {
namespace {

using test::FakeApp;
using test::TempDir;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Reports pass only when at least 16 ms have passed since the last report, counting from the batch
// start at first. In this run 5 and 15 ms are dropped, and 16 ms emits "c". After that, 5 ms after
// c is dropped and 16 ms after c emits "e".
TEST(AddProgressThrottle, OnePerSixteenMillisecondsAndNoneBackwards) {
  FakeApp app;
  test::clear_logs();
  auto now = Clock::time_point(std::chrono::seconds(100));
  // make_add_progress reads time only through this lambda, so each step's `now += by` decides what
  // the throttle sees.
  AddProgress progress = make_add_progress(app, "batch", [&now] { return now; });
  const auto step = [&](milliseconds by, std::string_view name) {
    now += by;
    report_add_progress(progress, name);
  };
  step(milliseconds(5), "a");    // 5 ms after the start
  step(milliseconds(10), "b");   // 15 ms
  step(milliseconds(1), "c");    // 16 ms: reported
  step(milliseconds(5), "d");    // 5 ms after c
  // "\xff" is not valid UTF-8. Both the payload and the log line carry EF BF BD (U+FFFD) in its
  // place.
  step(milliseconds(11), "e\xff");  // 16 ms after c: reported, with the bad byte replaced
  const auto before = progress.last_emit;
  step(-milliseconds(40), "f");  // the clock went backwards
  // An unchanged last_emit means the backward step neither emits nor moves the start of the 16 ms
  // window.
  EXPECT_EQ(progress.last_emit, before);

  const auto events = app.events();
  // Only "c" and "e" passed the gate, so "f" is dropped as well.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "file-add-progress");
  EXPECT_EQ(events[0].payload, R"({"id":"batch","file_name":"c"})");
  EXPECT_EQ(events[1].payload, "{\"id\":\"batch\",\"file_name\":\"e\xEF\xBF\xBD\"}");
  // Each emitted progress also writes one log line under the Tavu::message target, with the same
  // replaced name.
  EXPECT_EQ(test::log_messages("Tavu::message"),
            (std::vector<std::string>{"file-add-processing: c", "file-add-processing: e\xEF\xBF\xBD"}));
}

// An empty batch still sends file-add-start with total_size 0, then file-add with an empty images
// list.
TEST(AddPaths, EmptyBatchAndFolderBatch) {
  test::reset_store();
  FakeApp app;
  add_paths(app, {});
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  const auto start = nlohmann::json::parse(events[0].payload);
  EXPECT_EQ(events[0].name, "file-add-start");
  EXPECT_EQ(start["total_size"], 0);
  EXPECT_EQ(events[1].name, "file-add");
  // The id in file-add must equal the one file-add-start carried, so both events belong to one
  // batch.
  EXPECT_EQ(events[1].payload, R"({"id":")" + start["id"].get<std::string>() + R"(","images":[]})");

  // A dropped folder counts as one path however many images it holds.
  TempDir dir;
  test::make_image(dir / "seed.png", "-size 2x2 xc:red");  // a 2x2 PNG
  std::filesystem::create_directories(dir / "drop");
  // Fifty byte-identical copies of the seed, all inside the one dropped folder.
  for (int i = 0; i < 50; ++i) {
    std::filesystem::copy_file(dir / "seed.png", dir / ("drop/" + std::to_string(i) + ".png"));
  }
  app.clear_events();
  const std::vector<std::filesystem::path> paths = {dir / "drop"};
  add_paths(app, paths);
  events = app.events();
  ASSERT_GE(events.size(), 2u);
  // total_size counts the paths given, so the single folder gives 1 although it holds fifty
  // images.
  EXPECT_EQ(nlohmann::json::parse(events.front().payload)["total_size"], 1);
  const auto added = nlohmann::json::parse(events.back().payload);
  EXPECT_EQ(added["images"].size(), 50u);
  std::set<std::string> ids;
  for (const auto& image : added["images"]) ids.insert(image["file"]["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 50u);  // same content under fifty paths: fifty store ids
  // How many progress events arrive depends on timing, hence ASSERT_GE above. Every event between
  // the first and the last must still be a progress event.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].name, "file-add-progress");
}

// With emission failing, add_paths throws FatalStop at the very first event, naming that event,
// instead of returning.
TEST(AddPaths, FailedEmissionStopsTheBatch) {
  FakeApp app;
  app.fail_emit = true;
  try {
    add_paths(app, {});
    // Reached only if no exception left add_paths.
    FAIL();
  } catch (const FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "send file-add-start to client");
  }
}

// Each SaveType is sent as a bare JSON string holding its upper-snake-case name.
TEST(SaveEvent, PayloadIsAJsonString) {
  FakeApp app;
  ASSERT_TRUE(emit_save(app, SaveType::Override).ok());
  ASSERT_TRUE(emit_save(app, SaveType::AutoNewName).ok());
  ASSERT_TRUE(emit_save(app, SaveType::SaveToDir).ok());
  const auto events = app.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "save");
  EXPECT_EQ(events[0].payload, "\"OVERRIDE\"");
  EXPECT_EQ(events[1].payload, "\"AUTO_NEW_NAME\"");
  EXPECT_EQ(events[2].payload, "\"SAVE_TO_DIR\"");
}

}  // namespace
}  // namespace tavu
