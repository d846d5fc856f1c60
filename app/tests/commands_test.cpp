// The dispatcher and the inline commands with their states, the runtime underneath the task commands, and
// the parts of optimize that need no codec: argument errors, store ids and failures before the image work.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <new>
#include <nlohmann/json.hpp>
#include <set>

#include "support.hpp"
#include "tavu/commands/optimize.hpp"
#include "tavu/message.hpp"
#include "tavu_shared/json.hpp"

namespace tavu {
namespace {

using test::FakeApp;
using test::TempDir;
namespace fs = std::filesystem;
using nlohmann::json;

// Each name is close to a command used in these tests but differs by case, a missing letter or a
// trailing space, and one name is empty. The match must be exact, and a name that is not taken
// must never call the reply callback.
TEST(Dispatcher, UnknownNamesAreNotTaken) {
  FakeApp app;
  for (const char* name : {"Optimize", "get_app_option", "", "clear_all "}) {
    // Starting at true means the check sees the value that dispatch_command actually returns, not
    // a default that would pass anyway.
    bool taken = true;
    bool replied = false;
    taken = dispatch_command(app, name, json::object(), [&replied](CommandOutcome) { replied = true; });
    EXPECT_FALSE(taken) << name;
    // Draining the runtime lets any reply queued behind the call arrive before replied is checked,
    // so a late reply would still fail the test.
    app.runtime().wait_idle();
    EXPECT_FALSE(replied) << name;
  }
}

TEST(AppOptionsCommands, GetSetAndTheSettingsFile) {
  TempDir dir;
  FakeApp app;
  // Pointing options_path into the temporary folder keeps the test away from any real settings
  // file. Before the first set, get_app_options replies null.
  app.app_config().lock()->options_path = dir / "config/options.json";
  EXPECT_EQ(app.call("get_app_options").json, "null");

  // The unknown key fromAnotherVersion is dropped, and the integer 2 comes back as 2.0. Every
  // field that is not given takes the default shown in expected: NONE, an empty list, light and
  // true.
  const auto set = app.call("set_app_options",
                            {{"options", {{"newFileNameSuffix", "-x"}, {"fromAnotherVersion", 1}, {"skipSaveMinRatio", 2}}}});
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(set.json, "null");
  const std::string expected =
      R"({"skipSaveType":"NONE","skipSaveMinRatio":2.0,"newFileNameSuffix":"-x","globalDefaultOptions":[],"appTheme":"light","confirmOnClose":true})";
  EXPECT_EQ(app.call("get_app_options").json, expected);
  EXPECT_EQ(json::parse(test::read_file(dir / "config/options.json")), json::parse(expected));
  // After a successful write, no .tmp file may remain beside the settings file.
  EXPECT_FALSE(fs::exists(dir / "config/options.json.tmp"));

  // A refused record changes neither file nor memory.
  const auto refused = app.call(
      "set_app_options", {{"options", {{"globalDefaultOptions", {{{"outputFormat", "PNG"}, {"options", json::object()}}}}}}});
  // The one globalDefaultOptions entry lacks inputFormats, so the whole record is refused. The
  // error names the argument key options, followed by the inner cause.
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json,
            "\"invalid args `options` for command `set_app_options`: missing field `inputFormats`\"");
  // When the options key is absent altogether, the missing-key text is wrapped in the same
  // invalid-args prefix.
  const auto missing = app.call("set_app_options", json::object());
  EXPECT_EQ(missing.json,
            "\"invalid args `options` for command `set_app_options`: command set_app_options missing required key "
            "options\"");
  EXPECT_EQ(app.call("get_app_options").json, expected);

  // A failed rename: the file and the memory both keep the previous record.
  fs::remove(dir / "config/options.json");
  // Making options.json a non-empty directory forces the replace step to fail, so the reply
  // carries an OS error.
  fs::create_directories(dir / "config/options.json/blocker");
  const auto failed = app.call("set_app_options", {{"options", {{"appTheme", "dark"}}}});
  EXPECT_FALSE(failed.ok);
  // Only the "(os error " part is matched, because the error number is left to the operating
  // system.
  EXPECT_NE(failed.json.find("(os error "), std::string::npos) << failed.json;
  // Memory still holds expected. This shows the in-memory record changes only after the file write
  // succeeds.
  EXPECT_EQ(app.call("get_app_options").json, expected);
}

TEST(AppOptionsCommands, ASuffixThatSavingRefusesIsStoredWithTheRestOfTheRecord) {
  // Saving under a new name refuses these suffixes (save_files tests); as settings they are only text, and the
  // other settings of the same record must take effect.
  TempDir dir;
  FakeApp app;
  app.app_config().lock()->options_path = dir / "options.json";
  struct Case {
    std::string suffix;
    const char* theme;
    bool confirm_on_close;
  };
  // The third suffix is built with an explicit length of 4, so its NUL byte is kept; a plain
  // literal would end at the NUL and give "-a".
  for (const auto& [suffix, theme, confirm_on_close] : {Case{"a/b", "dark", false}, Case{"../x", "system", true},
                                                        Case{std::string("-a\0b", 4), "light", false}}) {
    const auto set = app.call("set_app_options", {{"options",
                                                   {{"newFileNameSuffix", suffix},
                                                    {"appTheme", theme},
                                                    {"confirmOnClose", confirm_on_close}}}});
    EXPECT_TRUE(set.ok) << set.json;
    const json stored = json::parse(test::read_file(dir / "options.json"));
    EXPECT_EQ(stored["newFileNameSuffix"], suffix);
    EXPECT_EQ(stored["appTheme"], theme);
    EXPECT_EQ(json::parse(app.call("get_app_options").json), stored);
    // The close handling reads the record in memory; the next start reads the file.
    EXPECT_EQ(app.app_config().lock()->app_options->confirm_on_close, confirm_on_close);
    // Parsing the written file must give exactly the record in memory, so a fresh start sees what
    // the running app uses.
    EXPECT_EQ(read_settings_file(dir / "options.json"), app.app_config().lock()->app_options);
  }
}

// Six threads each set five different suffixes. Whichever write lands last, the file and memory
// must end on the same record.
TEST(AppOptionsCommands, ConcurrentWritersNeverMix) {
  TempDir dir;
  FakeApp app;
  app.app_config().lock()->options_path = dir / "options.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&app, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string suffix = "-" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(app.call("set_app_options", {{"options", {{"newFileNameSuffix", suffix}}}}).ok);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto in_memory = app.call("get_app_options").json;
  // Equality rules out the file keeping one writer's record while memory holds another's.
  EXPECT_EQ(json::parse(test::read_file(dir / "options.json")), json::parse(in_memory));
}

TEST(InlineCommands, SetHasTasksAndPoisonedLocks) {
  FakeApp app;
  // set_has_tasks stores the boolean in the close state and replies null.
  EXPECT_EQ(app.call("set_has_tasks", {{"hasTasks", true}}).json, "null");
  EXPECT_TRUE(app.close_state().lock()->has_tasks);
  // The string "true" is refused with a type error, and has_tasks keeps its earlier value.
  const auto refused = app.call("set_has_tasks", {{"hasTasks", "true"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json,
            "\"invalid args `hasTasks` for command `set_has_tasks`: invalid type: string \\\"true\\\", expected a "
            "boolean\"");
  EXPECT_TRUE(app.close_state().lock()->has_tasks);

  // This Guarded is separate from the app. Throwing while its lock guard is alive leaves it
  // poisoned.
  Guarded<CloseState> state;
  try {
    auto lock = state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // Every later lock on the poisoned guard throws FatalStop instead of returning the state.
  EXPECT_THROW((void)state.lock(), FatalStop);
}

TEST(InlineCommands, FrontendReadyAddsTheQueueOnce) {
  test::reset_store();
  TempDir dir;
  test::make_image(dir / "a.png", "-size 2x2 xc:red");  // 2x2 PNGs
  test::make_image(dir / "b.png", "-size 2x2 xc:green");
  FakeApp app;
  // Two images plus one missing path, queued in the order b, a, gone.
  app.opened_files().lock()->pending_paths = {dir / "b.png", dir / "a.png", dir / "gone.png"};
  EXPECT_EQ(app.call("frontend_ready").json, "null");
  app.runtime().wait_idle();  // the batch runs on the blocking pool
  auto events = app.events();
  ASSERT_GE(events.size(), 2u);
  // total_size counts all three pending paths, the missing one included. The final event lists
  // only the two readable images, in queue order: b before a.
  EXPECT_EQ(json::parse(events.front().payload)["total_size"], 3);
  const auto images = json::parse(events.back().payload)["images"];
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0]["file"]["name"], (dir / "b.png").native());
  EXPECT_EQ(images[1]["file"]["name"], (dir / "a.png").native());
  {
    auto opened = app.opened_files().lock();
    EXPECT_TRUE(opened->ready);
    EXPECT_TRUE(opened->pending_paths.empty());
  }
  // A second frontend_ready finds ready already set and the queue empty, so it emits no events.
  app.clear_events();
  EXPECT_EQ(app.call("frontend_ready").json, "null");
  EXPECT_TRUE(app.events().empty());
}

TEST(InlineCommands, QueueHandOverAddsEveryPathExactlyOnce) {
  test::reset_store();
  TempDir dir;
  test::make_image(dir / "seed.png", "-size 2x2 xc:red");  // a 2x2 PNG
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      fs::copy_file(dir / "seed.png", dir / (std::to_string(t) + "-" + std::to_string(i) + ".png"));
    }
  }
  FakeApp app;
  std::vector<std::thread> openers;
  for (int t = 0; t < kThreads; ++t) {
    openers.emplace_back([&app, &dir, t] {
      for (int i = 0; i < kEach; ++i) open_paths(app, {dir / (std::to_string(t) + "-" + std::to_string(i) + ".png")});
    });
  }
  // The short pause lets some openers queue paths before frontend_ready and others after it. The
  // hand-over therefore happens while paths are still arriving.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(app.call("frontend_ready").json, "null");
  for (auto& opener : openers) opener.join();
  app.runtime().wait_idle();

  std::multiset<std::string> added;
  for (const auto& event : app.events()) {
    if (event.name != "file-add") continue;
    const json payload = json::parse(event.payload);
    for (const auto& image : payload["images"]) added.insert(image["file"]["name"].get<std::string>());
  }
  // 4 threads times 25 files gives 100 names in total.
  EXPECT_EQ(added.size(), static_cast<std::size_t>(kThreads * kEach));
  // The distinct names equal the total, so no path was added twice; together with the count, none
  // was lost.
  EXPECT_EQ(std::set<std::string>(added.begin(), added.end()).size(), added.size());
  EXPECT_TRUE(app.opened_files().lock()->pending_paths.empty());
}

TEST(RuntimeTest, BlockingJobsReportAbnormalEnds) {
  Runtime runtime(2, 2);
  std::promise<std::optional<std::string>> ended;
  // This is the id of the test thread. on_caller records whether the completion ran on it, and the
  // completion must run elsewhere.
  const auto worker = std::this_thread::get_id();
  std::atomic<bool> on_caller{false};
  runtime.spawn_blocking([] { throw std::runtime_error("decoder blew up"); },
                         [&](std::optional<std::string> failure) {
                           on_caller = std::this_thread::get_id() == worker;
                           ended.set_value(std::move(failure));
                         });
  // This blocks until the completion fires. The failure text must carry the exception's message.
  const auto failure = ended.get_future().get();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("decoder blew up"), std::string::npos);
  EXPECT_FALSE(on_caller);

  // Running out of memory is that job's error, said as such; the pool goes on.
  std::promise<std::optional<std::string>> starved;
  runtime.spawn_blocking([] { throw std::bad_alloc(); },
                         [&](std::optional<std::string> reason) { starved.set_value(std::move(reason)); });
  // A bad_alloc gets its own fixed wording as that job's failure, and the same pool keeps taking
  // work afterwards.
  EXPECT_EQ(starved.get_future().get(), "blocking job ended abnormally: out of memory while running the job");

  std::atomic<int> count{0};
  // spawn takes no completion. The throwing task must neither hang wait_idle nor cost any of the
  // 20 increments.
  for (int i = 0; i < 20; ++i) runtime.spawn([&count] { ++count; });
  runtime.spawn([] { throw std::runtime_error("a task failed"); });
  runtime.wait_idle();
  EXPECT_EQ(count, 20);
}

// ---- optimize: what needs no codec ------------------------------------------------------------------------

TEST(OptimizeIds, KeyTextAndStoreId) {
  const FileObject file{"000102030405060708090a0b0c0d0e0f.png", 1234, "/tmp/a.png"};
  const auto key = store_key_text(file, ImageFormat::WebP, {});
  // The key is a JSON array of the whole file object, the format spelled WEBP, and every option
  // field. Unset fields appear with defaults: quality 85 and null for the rest.
  EXPECT_EQ(key,
            R"([{"id":"000102030405060708090a0b0c0d0e0f.png","size":1234,"name":"/tmp/a.png"},"WEBP",{"indexed":null,"quality":85,"lossless":null,"preserve_metadata":null,"resize":null,"speed":null,"fastest":null}])");
  // 199 is the byte length of the key text above.
  EXPECT_EQ(key.size(), 199u);
  // The id is 32 hex characters plus the output format's extension. A prefix is put in front, and
  // an empty prefix gives the same id as none.
  EXPECT_EQ(output_store_id(file, ImageFormat::WebP, {}, std::nullopt), "27436ce862d2bd41e913ba802905e421.webp");
  EXPECT_EQ(output_store_id(file, ImageFormat::WebP, {}, std::string("thumb/")),
            "thumb/27436ce862d2bd41e913ba802905e421.webp");
  EXPECT_EQ(output_store_id(file, ImageFormat::WebP, {}, std::string()), "27436ce862d2bd41e913ba802905e421.webp");

  const auto options = [](const char* text) { return *tavu_shared::json::read_optimize_options(json::parse(text)); };
  const auto id = [&](const FileObject& f, const char* text) {
    return output_store_id(f, ImageFormat::Png, options(text), std::nullopt);
  };
  // Defaults written out and unknown keys give the same id, because the id is derived from the
  // parsed options rather than the request text. Changing quality to 84, or renaming the file,
  // changes the id.
  EXPECT_EQ(id(file, "{}"), id(file, R"({"resize":null,"quality":85,"unknown":[1]})"));
  EXPECT_NE(id(file, "{}"), id(file, R"({"quality":84})"));
  FileObject renamed = file;
  renamed.name = "/tmp/b.png";
  EXPECT_NE(id(file, "{}"), id(renamed, "{}"));
}

TEST(OptimizeCommand, ArgumentErrorsAndEarlyFailures) {
  test::reset_store();
  test::clear_logs();
  FakeApp app;
  const json file = {{"id", "missing.png"}, {"size", 1}, {"name", "/x.png"}};
  struct Case {
    json args;
    const char* rejection;
  };
  const Case cases[] = {
      {{{"file", file}, {"outputFormat", "PNG"}},
       "invalid args `options` for command `optimize`: command optimize missing required key options"},
      {{{"file", file}, {"outputFormat", "png"}, {"options", json::object()}},
       "invalid args `outputFormat` for command `optimize`: unknown variant `png`, expected one of `PNG`, `JPEG`, "
       "`GIF`, `WEBP`, `PNM`, `TIFF`, `TGA`, `DDS`, `BMP`, `ICO`, `HDR`, `OPENEXR`, `FARBFELD`, `AVIF`, `QOI`, "
       "`HEIC`, `JXL`"},
      {{{"file", file}, {"outputFormat", "PNG"}, {"options", nullptr}},
       "invalid args `options` for command `optimize`: invalid type: null, expected struct OptimizeOptions"},
      {{{"outputFormat", "PNG"}, {"options", json::object()}},
       "invalid args `file` for command `optimize`: command optimize missing required key file"},
      {{{"file", file}, {"outputFormat", "PNG"}, {"options", json::object()}, {"idPrefix", 3}},
       "invalid args `idPrefix` for command `optimize`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    const auto outcome = app.call("optimize", c.args);
    EXPECT_FALSE(outcome.ok);
    // The reply is a JSON string, so it is parsed before comparing its text.
    EXPECT_EQ(json::parse(outcome.json), c.rejection);
  }
  // None of the argument errors writes a log line.
  EXPECT_TRUE(test::logs().empty());

  // A stored input that is gone: only the start line.
  const auto gone = app.call("optimize", {{"file", file}, {"outputFormat", "PNG"}, {"options", json::object()}});
  // The arguments are valid but the store was reset, so the input id names nothing. Reading fails
  // with ENOENT after exactly one start line.
  EXPECT_EQ(json::parse(gone.json), "No such file or directory (os error 2)");
  const auto lines = test::log_messages("Tavu::commands");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("optimize_image start: ")) << lines[0];

  // Ids that would leave the store are refused before any work.
  test::clear_logs();
  // One request has a prefix that climbs out of the store, and one has an input id that does.
  for (const json& args : {json{{"file", file}, {"outputFormat", "PNG"}, {"options", json::object()}, {"idPrefix", "../"}},
                           json{{"file", {{"id", "../../etc/passwd"}, {"size", 1}, {"name", "n"}}},
                                {"outputFormat", "PNG"}, {"options", json::object()}}}) {
    const auto refused = app.call("optimize", args);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.json.find("does not name a file inside the image store"), std::string::npos) << refused.json;
  }
  // The id that climbs out is refused before the start line is logged, so only the prefix case
  // adds a line.
  EXPECT_EQ(test::log_messages("Tavu::commands").size(), 1u);  // the input id passes the prefix check
}

}  // namespace
}  // namespace tavu
