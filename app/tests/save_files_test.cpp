// Saving results in the four modes on real folders: targets, free names, dialogs, failures that leave other
// images and existing files alone, and saves running at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "support.hpp"
#include "tavu/commands/intake.hpp"
#include "tavu/commands/save_files.hpp"
#include "tavu/message.hpp"

namespace tavu {
namespace {

using test::FakeApp;
using test::TempDir;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kSaveTarget = "Tavu::commands::save_files";

class SaveFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_store();
    test::clear_logs();
  }

  // A stored output `id` with `content`, recorded as coming from `source`.
  json stored(const std::string& id, const std::string& content, const fs::path& source, const char* format) {
    test::write_file(oss_root() / id, content);
    return json{{"file", {{"id", id}, {"size", content.size()}, {"name", source.native()}}}, {"format", format}};
  }

  CommandOutcome save(const json& images, const char* mode, json suffix = nullptr, json source_ids = nullptr) {
    json args = {{"images", images}, {"saveType", mode}};
    if (!suffix.is_null()) args["newFileNameSuffix"] = suffix;
    if (!source_ids.is_null()) args["sourceIds"] = source_ids;
    return app_.call("save_files", args);
  }

  // The "saved" ids of an answer, as compact JSON text.
  static std::string saved_ids(const CommandOutcome& outcome) {
    EXPECT_TRUE(outcome.ok) << outcome.json;
    return outcome.ok ? json::parse(outcome.json).at("saved").dump() : outcome.json;
  }

  std::vector<std::string> entries() { return test::tree_entries(dir_.path()); }

  // x.png holding `content`, in a folder of its own named after a case.
  fs::path source_in(const std::string& folder_name, const std::string& content) {
    const fs::path folder = dir_ / folder_name;
    fs::create_directories(folder);
    test::write_file(folder / "x.png", content);
    return folder / "x.png";
  }

  // Adds the files as a drop or a picker does: the app holds them from then on. Their records, in order.
  json add(const std::vector<fs::path>& paths) {
    app_.clear_events();
    add_paths(app_, paths);
    for (const auto& event : app_.events()) {
      if (event.name == "file-add") return json::parse(event.payload).at("images");
    }
    ADD_FAILURE() << "no file-add";
    return json::array();
  }

  // A save in place of `image`, made from the added image `source_id`: the answer's "moved" list.
  json save_in_place(const json& image, const std::string& source_id) {
    const auto outcome = save(json::array({image}), "OVERRIDE", nullptr, json::array({source_id}));
    EXPECT_EQ(saved_ids(outcome), json::array({image["file"]["id"]}).dump());
    return outcome.ok ? json::parse(outcome.json).at("moved") : json();
  }

  json moved(const json& image, const fs::path& kept, const fs::path& saved_as) {
    return json::array({{{"id", image["file"]["id"]}, {"kept", kept.native()}, {"savedAs", saved_as.native()}}});
  }

  TempDir dir_;
  FakeApp app_;
};

TEST_F(SaveFilesTest, OverrideReplacesTheAdjustedPath) {
  test::write_file(dir_ / "photo.png", "original");
  test::write_file(dir_ / "photo.webp", "old webp");
  ::chmod((dir_ / "photo.png").c_str(), 0640);
  test::write_file(dir_ / "photo.JPEG", "jpeg source");
  const json images = {stored("p.png", "png out", dir_ / "photo.png", "PNG"),
                       stored("w.webp", "webp out", dir_ / "photo.png", "WEBP"),
                       stored("j.jpg", "jpeg out", dir_ / "photo.JPEG", "JPEG"),
                       stored("k.png", "png from jpeg", dir_ / "photo.JPEG", "PNG")};
  // Sources replaced by their own results; the last image (JPEG source, PNG output) is aimed at the photo.png
  // this call has just written and takes a free name instead of replacing it, which the answer tells.
  EXPECT_EQ(save(images, "OVERRIDE").json,
            R"({"saved":["p.png","w.webp","j.jpg","k.png"],"moved":[{"id":"k.png","kept":")" +
                (dir_ / "photo.png").native() + R"(","savedAs":")" + (dir_ / "photo(1).png").native() + R"("}]})");
  EXPECT_EQ(test::read_file(dir_ / "photo.png"), "png out");
  EXPECT_EQ(test::read_file(dir_ / "photo(1).png"), "png from jpeg");
  EXPECT_EQ(test::read_file(dir_ / "photo.webp"), "webp out");
  EXPECT_EQ(test::read_file(dir_ / "photo.JPEG"), "jpeg out");
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "photo.png").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);  // the replaced file keeps its permissions
  EXPECT_EQ(entries(), (std::vector<std::string>{"photo(1).png", "photo.JPEG", "photo.png", "photo.webp"}));

  // Two sources of one name saved in place as WebP: the earlier photo.webp is replaced once, then the second
  // result goes beside it.
  const json jxl = stored("x.webp", "from jxl", dir_ / "photo.jxl", "WEBP");
  const json qoi = stored("q.webp", "from qoi", dir_ / "photo.qoi", "WEBP");
  EXPECT_EQ(saved_ids(save({jxl, qoi}, "OVERRIDE")), R"(["x.webp","q.webp"])");
  EXPECT_EQ(test::read_file(dir_ / "photo.webp"), "from jxl");
  EXPECT_EQ(test::read_file(dir_ / "photo(1).webp"), "from qoi");

  // A source reached through a link: the file it names is replaced, the link stays.
  fs::create_directories(dir_ / "real");
  test::write_file(dir_ / "real/pic.png", "linked original");
  fs::create_symlink(dir_ / "real/pic.png", dir_ / "pic.png");
  EXPECT_EQ(saved_ids(save(json::array({stored("l.png", "via link", dir_ / "pic.png", "PNG")}), "OVERRIDE")), R"(["l.png"])");
  EXPECT_TRUE(fs::is_symlink(dir_ / "pic.png"));
  EXPECT_EQ(test::read_file(dir_ / "real/pic.png"), "via link");
}

TEST_F(SaveFilesTest, OverrideKeepsASourceThatChangedSinceItWasAdded) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path& source)> after_adding;
    std::vector<std::string> entries;  // of the source's folder afterwards
    std::string source_holds;          // what x.png holds afterwards; empty: it is gone
    bool saved = true;
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, {"x.png"}, "optimised"},
      // Saved in place before: the file holds this very result, which it may hold again.
      {"saved before", [](const fs::path& source) { test::write_file(source, "optimised"); }, {"x.png"}, "optimised"},
      // A rewrite that keeps the size and is not told apart by its times: the bytes decide.
      {"rewritten", [&](const fs::path& source) { test::write_file(source, png + "second"); },
       {"x(1).png", "x.png"}, png + "second"},
      {"replaced by rename",
       [&](const fs::path& source) {
         test::write_file(source.parent_path() / "new", png + "renamed");
         fs::rename(source.parent_path() / "new", source);
       },
       {"x(1).png", "x.png"}, png + "renamed"},
      {"removed", [](const fs::path& source) { fs::remove(source); }, {"x.png"}, "optimised"},
      {"folder removed", [](const fs::path& source) { fs::remove_all(source.parent_path()); }, {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = source_in(c.name, png + "first!");
    const fs::path folder = source.parent_path();
    const auto added = prepare_image(source);
    ASSERT_TRUE(added.ok()) << added.error().message();
    c.after_adding(source);

    const json output = stored("out.png", "optimised", source, "PNG");
    const auto outcome = save(json::array({output}), "OVERRIDE", nullptr, json::array({added->file.id}));
    EXPECT_EQ(saved_ids(outcome), c.saved ? R"(["out.png"])" : "[]");
    // Only a source kept is told; one that is gone gives its name to the result.
    const json moved = json::parse(outcome.json).at("moved");
    if (c.entries.size() == 2) {
      EXPECT_EQ(moved, json::parse(R"([{"id":"out.png","kept":")" + source.native() + R"(","savedAs":")" +
                                   (folder / "x(1).png").native() + R"("}])"));
    } else {
      EXPECT_EQ(moved, json::array());
    }
    if (!c.saved) {
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_EQ(test::log_messages(kSaveTarget).back(), "save file error: write file data to " + source.native() +
                                                            " error: No such file or directory (os error 2)");
      continue;
    }
    EXPECT_EQ(test::tree_entries(folder), c.entries);
    EXPECT_EQ(test::read_file(source), c.source_holds);
    if (c.entries.size() == 2) {
      EXPECT_EQ(test::read_file(folder / "x(1).png"), "optimised");
    }
  }
  // A line for each source kept (two) and for the failed save, at a level the default log keeps.
  const auto lines = test::logs();
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_EQ(line.level, logging::Level::Warn) << line.message;
  const fs::path rewritten = dir_ / "rewritten";
  EXPECT_EQ(lines[0].message, (rewritten / "x.png").native() +
                                  " no longer holds the image that was added nor what was saved there: it is kept, "
                                  "and the result of " + (rewritten / "x.png").native() + " is saved as " +
                                  (rewritten / "x(1).png").native());

  // Where the target is another file than the source (photo.webp beside photo.png), it is replaced whatever
  // became of the source; without the source ids nothing is checked.
  test::write_file(dir_ / "photo.png", png + "first");
  const auto photo = prepare_image(dir_ / "photo.png");
  ASSERT_TRUE(photo.ok());
  test::write_file(dir_ / "photo.png", png + "later");
  test::write_file(dir_ / "photo.webp", "old webp");
  const json webp = stored("w.webp", "webp out", dir_ / "photo.png", "WEBP");
  EXPECT_EQ(saved_ids(save(json::array({webp}), "OVERRIDE", nullptr, json::array({photo->file.id}))), R"(["w.webp"])");
  EXPECT_EQ(test::read_file(dir_ / "photo.webp"), "webp out");
  const json png_out = stored("p.png", "png out", dir_ / "photo.png", "PNG");
  EXPECT_EQ(saved_ids(save(json::array({png_out}), "OVERRIDE")), R"(["p.png"])");
  EXPECT_EQ(test::read_file(dir_ / "photo.png"), "png out");

  // The ids must pair with the images.
  const auto unpaired = save(json::array({webp}), "OVERRIDE", nullptr, json::array());
  EXPECT_FALSE(unpaired.ok);
  EXPECT_EQ(unpaired.json, "\"invalid args `sourceIds` for command `save_files`: 0 ids for 1 images\"");
}

TEST_F(SaveFilesTest, OverrideReplacesWhatAnEarlierSaveWroteThere) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path& source)> after_first_save;
    bool replaced;  // by the second save; else kept, the result in x(1).png
  };
  // Each file a save wrote is known until the process ends: a later save in place replaces it while it
  // stands as written or holds the same bytes, and keeps it once anything else wrote to it.
  const auto keep_times = [](const fs::path& path, const std::function<void()>& change) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    change();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const Case cases[] = {
      {"saved again", [](const fs::path&) {}, true},
      {"touched", [](const fs::path& source) { ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), nullptr, 0), 0); },
       true},
      {"copied back",
       [](const fs::path& source) {
         const std::string bytes = test::read_file(source);
         test::write_file(source.parent_path() / "copy", bytes);
         fs::rename(source.parent_path() / "copy", source);
       },
       true},
      {"edited", [&](const fs::path& source) { test::write_file(source, png + "edited"); }, false},
      // Same size, the modification time put back: only the change time and the bytes tell.
      {"edited in secret",
       [&](const fs::path& source) { keep_times(source, [&] { test::write_file(source, "first resulT"); }); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = source_in(c.name, png + "added");
    const fs::path folder = source.parent_path();
    const auto added = prepare_image(source);
    ASSERT_TRUE(added.ok()) << added.error().message();
    const json source_ids = json::array({added->file.id});

    // The quality changed between the saves: each save brings another result of the same image.
    const json first = stored("first.png", "first result", source, "PNG");
    EXPECT_EQ(saved_ids(save(json::array({first}), "OVERRIDE", nullptr, source_ids)), R"(["first.png"])");
    c.after_first_save(source);
    const std::string outside = test::read_file(source);
    const json second = stored("second.png", "second result", source, "PNG");
    const auto outcome = save(json::array({second}), "OVERRIDE", nullptr, source_ids);
    EXPECT_EQ(saved_ids(outcome), R"(["second.png"])");
    if (c.replaced) {
      EXPECT_EQ(test::tree_entries(folder), std::vector<std::string>{"x.png"});
      EXPECT_EQ(test::read_file(source), "second result");
      EXPECT_EQ(json::parse(outcome.json).at("moved"), json::array());
      // And again: the record follows the latest save.
      const json third = stored("third.png", "third result", source, "PNG");
      EXPECT_EQ(saved_ids(save(json::array({third}), "OVERRIDE", nullptr, source_ids)), R"(["third.png"])");
      EXPECT_EQ(test::tree_entries(folder), std::vector<std::string>{"x.png"});
      EXPECT_EQ(test::read_file(source), "third result");
    } else {
      EXPECT_EQ(test::tree_entries(folder), (std::vector<std::string>{"x(1).png", "x.png"}));
      EXPECT_EQ(test::read_file(source), outside);
      EXPECT_EQ(test::read_file(folder / "x(1).png"), "second result");
      EXPECT_EQ(json::parse(outcome.json).at("moved").size(), 1u);
    }
  }
}

TEST_F(SaveFilesTest, OverrideLeavesAnotherImagesSourceToThatImageWhateverTheOrder) {
  // photo.png and photo.webp, two pictures, both saved in place as WebP: photo.webp is the second image's
  // source, so the first image's result takes a free name, in either order; also when photo.webp was removed
  // after it was added, since its image's result then takes its name.
  const std::string png = "\x89PNG\r\n\x1a\n";
  for (const bool webp_first : {false, true}) {
    for (const bool webp_removed : {false, true}) {
      const std::string name = std::string(webp_first ? "webp first" : "png first") + (webp_removed ? ", removed" : "");
      SCOPED_TRACE(name);
      const fs::path folder = dir_ / name;
      fs::create_directories(folder);
      test::write_file(folder / "photo.png", png + "a png picture");
      test::write_file(folder / "photo.webp", png + "another picture, named .webp");
      const auto png_added = prepare_image(folder / "photo.png");
      const auto webp_added = prepare_image(folder / "photo.webp");
      ASSERT_TRUE(png_added.ok() && webp_added.ok());
      if (webp_removed) fs::remove(folder / "photo.webp");

      const json from_png = stored("from-png.webp", "png as webp", folder / "photo.png", "WEBP");
      const json from_webp = stored("from-webp.webp", "webp as webp", folder / "photo.webp", "WEBP");
      const auto outcome = webp_first ? save({from_webp, from_png}, "OVERRIDE", nullptr,
                                             {webp_added->file.id, png_added->file.id})
                                      : save({from_png, from_webp}, "OVERRIDE", nullptr,
                                             {png_added->file.id, webp_added->file.id});
      EXPECT_EQ(saved_ids(outcome), webp_first ? R"(["from-webp.webp","from-png.webp"])"
                                               : R"(["from-png.webp","from-webp.webp"])");
      EXPECT_EQ(test::tree_entries(folder), (std::vector<std::string>{"photo(1).webp", "photo.png", "photo.webp"}));
      EXPECT_EQ(test::read_file(folder / "photo.webp"), "webp as webp");
      EXPECT_EQ(test::read_file(folder / "photo(1).webp"), "png as webp");
      EXPECT_EQ(test::read_file(folder / "photo.png"), png + "a png picture");
      EXPECT_EQ(json::parse(outcome.json).at("moved"),
                json::parse(R"([{"id":"from-png.webp","kept":")" + (folder / "photo.webp").native() +
                            R"(","savedAs":")" + (folder / "photo(1).webp").native() + R"("}])"));
    }
  }
}

TEST_F(SaveFilesTest, OverrideNeverReplacesTheSourceOfAnotherAddedImage) {
  // photo.png and photo.webp, two pictures, both added. photo.png's result, a WebP, is saved in place alone:
  // photo.webp's own result was left out by the skip rule, or its task failed. Either way photo.webp is the
  // source of an image the app holds, and is kept until that image is let go of.
  struct Case {
    const char* name;
    bool webp_converts;
    std::function<void(const json& webp_image)> let_go;
  };
  const Case cases[] = {
      {"skipped", true,
       [&](const json& webp_image) {
         const json ids = json::array({webp_image["file"]["id"]});
         EXPECT_EQ(app_.call("clear_files", {{"ids", ids}}).json, "null");
       }},
      {"failed", false, [&](const json&) { EXPECT_EQ(app_.call("clear_all").json, "null"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / c.name;
    fs::create_directories(folder);
    test::make_image(folder / "photo.png", "-size 40x30 gradient:red-white");
    if (c.webp_converts) {
      test::make_image(folder / "photo.webp", "-size 30x20 gradient:blue-black");
    } else {
      test::write_file(folder / "photo.webp", std::string("RIFF\x20\0\0\0WEBPVP8 not a picture", 29));
    }
    const std::string webp_original = test::read_file(folder / "photo.webp");
    const json added = add({folder / "photo.png", folder / "photo.webp"});
    ASSERT_EQ(added.size(), 2u);
    const auto webp_job = app_.call("optimize", {{"file", added[1]["file"]}, {"outputFormat", "WEBP"},
                                                 {"options", {{"quality", 100}}}});
    EXPECT_EQ(webp_job.ok, c.webp_converts) << webp_job.json;
    const auto png_job =
        app_.call("optimize", {{"file", added[0]["file"]}, {"outputFormat", "WEBP"}, {"options", json::object()}});
    ASSERT_TRUE(png_job.ok) << png_job.json;
    const json result = json::parse(png_job.json).at("image");
    const std::string png_id = added[0]["file"]["id"];

    EXPECT_EQ(save_in_place(result, png_id), moved(result, folder / "photo.webp", folder / "photo(1).webp"));
    EXPECT_EQ(test::read_file(folder / "photo.webp"), webp_original);
    EXPECT_EQ(test::read_file(folder / "photo(1).webp"), test::read_file(oss_root() / result["file"]["id"]));

    // Let go of (its card deleted, or every card), photo.webp is no image's source: it is replaced.
    c.let_go(added[1]);
    const json again = stored("again.webp", "photo.png as WebP", folder / "photo.png", "WEBP");
    EXPECT_EQ(save_in_place(again, png_id), json::array());
    EXPECT_EQ(test::read_file(folder / "photo.webp"), "photo.png as WebP");
    EXPECT_EQ(test::tree_entries(folder), (std::vector<std::string>{"photo(1).webp", "photo.png", "photo.webp"}));
  }
}

TEST_F(SaveFilesTest, AKeptTargetGetsTheCopyAnEarlierSaveOfTheSameImagePutBesideIt) {
  // x.png changed outside after it was added, so every save in place keeps it. The first save puts the result
  // in x(1).png; later saves of that image replace x(1).png while it holds what was written there, and tell
  // of it as the first did.
  const std::string png = "\x89PNG\r\n\x1a\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path& copy)> after_first_save;
    const char* second_copy;
  };
  const Case cases[] = {
      {"left as written", [](const fs::path&) {}, "x(1).png"},
      {"touched", [](const fs::path& copy) { ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), nullptr, 0), 0); },
       "x(1).png"},
      {"edited", [&](const fs::path& copy) { test::write_file(copy, png + "edited"); }, "x(2).png"},
      {"removed", [](const fs::path& copy) { fs::remove(copy); }, "x(1).png"},
      // The copy is now the source of an image of its own.
      {"added", [&](const fs::path& copy) { EXPECT_EQ(add({copy}).size(), 1u); }, "x(2).png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = source_in(c.name, png + "added");
    const fs::path folder = source.parent_path();
    const std::string source_id = add({source}).at(0)["file"]["id"];
    test::write_file(source, png + "changed outside");

    const json first = stored("first.png", png + "first result", source, "PNG");
    EXPECT_EQ(save_in_place(first, source_id), moved(first, source, folder / "x(1).png"));
    c.after_first_save(folder / "x(1).png");
    const std::string copy_before = fs::exists(folder / "x(1).png") ? test::read_file(folder / "x(1).png") : "";

    const json second = stored("second.png", png + "second result", source, "PNG");
    EXPECT_EQ(save_in_place(second, source_id), moved(second, source, folder / c.second_copy));
    EXPECT_EQ(test::read_file(folder / c.second_copy), png + "second result");
    EXPECT_EQ(test::read_file(source), png + "changed outside");
    if (std::string_view(c.second_copy) == "x(2).png") {
      EXPECT_EQ(test::read_file(folder / "x(1).png"), copy_before);
      EXPECT_EQ(test::tree_entries(folder), (std::vector<std::string>{"x(1).png", "x(2).png", "x.png"}));
    } else {
      EXPECT_EQ(test::tree_entries(folder), (std::vector<std::string>{"x(1).png", "x.png"}));
    }
  }

  // A batch saved again tells of the same copies, and writes no more.
  const fs::path batch = dir_ / "batch";
  fs::create_directories(batch);
  std::vector<fs::path> sources;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    sources.push_back(batch / name);
    test::write_file(sources.back(), png + name);
  }
  const json added = add(sources);
  for (const auto& source : sources) test::write_file(source, png + "changed outside");
  json ids = json::array();
  for (const auto& image : added) ids.push_back(image["file"]["id"]);
  for (const char* round : {"first", "second"}) {
    SCOPED_TRACE(round);
    json images = json::array();
    for (std::size_t i = 0; i < sources.size(); ++i) {
      images.push_back(stored(std::string(round) + std::to_string(i) + ".png", png + round, sources[i], "PNG"));
    }
    const auto outcome = save(images, "OVERRIDE", nullptr, ids);
    const json told = json::parse(outcome.json).at("moved");
    ASSERT_EQ(told.size(), 3u);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      EXPECT_EQ(told[i]["savedAs"], (batch / (sources[i].stem().native() + "(1).png")).native());
    }
    EXPECT_EQ(test::tree_entries(batch).size(), 6u);
  }
}

TEST_F(SaveFilesTest, SavesStartedTogetherRunOneAfterTheOther) {
  // Two saves in place of one image sent at once, as a quick double Save does: the second waits until the
  // first has written, then replaces what it wrote. Neither keeps the source nor writes x(1).png. The copies
  // are large enough that the two would overlap if nothing held the second back.
  const std::string png = "\x89PNG\r\n\x1a\n";
  const fs::path source = dir_ / "x.png";
  test::write_file(source, png + std::string(4 << 20, 's'));
  const std::string source_id = add({source}).at(0)["file"]["id"];
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string result = png + std::string(8 << 20, static_cast<char>('a' + round));
    const json image = stored("r" + std::to_string(round) + ".png", result, source, "PNG");
    const json args = {
        {"images", json::array({image})}, {"saveType", "OVERRIDE"}, {"sourceIds", json::array({source_id})}};
    std::vector<std::future<CommandOutcome>> answers;
    std::vector<std::shared_ptr<std::promise<CommandOutcome>>> promises;
    for (int i = 0; i < 2; ++i) {
      promises.push_back(std::make_shared<std::promise<CommandOutcome>>());
      answers.push_back(promises.back()->get_future());
    }
    for (const auto& promise : promises) {
      ASSERT_TRUE(dispatch_command(app_, "save_files", args, [promise](CommandOutcome outcome) {
        promise->set_value(std::move(outcome));
      }));
    }
    for (auto& answer : answers) {
      const CommandOutcome outcome = answer.get();
      EXPECT_EQ(outcome.json, R"({"saved":[")" + image["file"]["id"].get<std::string>() + R"("],"moved":[]})");
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"x.png"});
    EXPECT_TRUE(test::read_file(source) == result) << "x.png holds the result";
  }
}

TEST_F(SaveFilesTest, AutoNewNameFindsFreeNames) {
  test::write_file(dir_ / "photo.png", "source");
  test::write_file(dir_ / "my.photo.jpg", "source");
  const json png = stored("p.png", "png out", dir_ / "photo.png", "PNG");
  const json webp = stored("w.webp", "webp out", dir_ / "photo.png", "WEBP");
  const json jpg = stored("j.jpg", "jpg out", dir_ / "my.photo.jpg", "JPEG");

  EXPECT_EQ(saved_ids(save({png, png, png}, "AUTO_NEW_NAME", "-new")), R"(["p.png","p.png","p.png"])");
  EXPECT_EQ(saved_ids(save({png, webp}, "AUTO_NEW_NAME", "")), R"(["p.png","w.webp"])");
  EXPECT_EQ(saved_ids(save(json::array({png}), "AUTO_NEW_NAME")), R"(["p.png"])");
  EXPECT_EQ(saved_ids(save({jpg, jpg}, "AUTO_NEW_NAME", "-new")), R"(["j.jpg","j.jpg"])");
  EXPECT_EQ(entries(), (std::vector<std::string>{"my.photo-new(1).jpg", "my.photo-new.jpg", "my.photo.jpg",
                                                 "photo(1).png", "photo(2).png", "photo-new(1).png",
                                                 "photo-new(2).png", "photo-new.png", "photo.png", "photo.webp"}));
  EXPECT_EQ(test::read_file(dir_ / "photo.png"), "source");
  EXPECT_EQ(test::read_file(dir_ / "photo-new(2).png"), "png out");
}

TEST_F(SaveFilesTest, ASuffixThatWouldLeaveTheNameIsRefused) {
  fs::create_directories(dir_ / "album");
  test::write_file(dir_ / "album/e.png", "source");
  const json image = stored("e.png", "png out", dir_ / "album/e.png", "PNG");
  const auto escaping = save(json::array({image}), "AUTO_NEW_NAME", "/../../escaped");
  EXPECT_FALSE(escaping.ok);
  EXPECT_EQ(escaping.json, R"("invalid args `newFileNameSuffix` for command `save_files`: the file name suffix )"
                           R"(\"/../../escaped\" holds the path separator \"/\"")");
  const auto nul = save(json::array({image}), "AUTO_NEW_NAME", std::string("-a\0b", 4));
  EXPECT_FALSE(nul.ok);
  EXPECT_NE(nul.json.find("holds a NUL character"), std::string::npos) << nul.json;
  EXPECT_EQ(entries(), (std::vector<std::string>{"album", "album/e.png"}));
  // The other modes do not use the suffix and save as usual.
  EXPECT_EQ(saved_ids(save(json::array({image}), "OVERRIDE", "/../../escaped")), R"(["e.png"])");
  EXPECT_EQ(test::read_file(dir_ / "album/e.png"), "png out");
}

TEST_F(SaveFilesTest, SaveToDirAsksForAFolder) {
  fs::create_directories(dir_ / "out");
  const json a = stored("a.png", "from a", "/nowhere/a/photo.png", "PNG");
  const json b = stored("b.png", "from b", "/nowhere/b/photo.png", "PNG");
  const json c = stored("c.webp", "from c", "/nowhere/c/photo.png", "WEBP");
  app_.answer_folder_dialog(test::local(dir_ / "out"));
  EXPECT_EQ(saved_ids(save({a, b, c}, "SAVE_TO_DIR")), R"(["a.png","b.png","c.webp"])");
  EXPECT_EQ(test::read_file(dir_ / "out/photo.png"), "from a");
  EXPECT_EQ(test::read_file(dir_ / "out/photo(1).png"), "from b");
  EXPECT_EQ(test::read_file(dir_ / "out/photo.webp"), "from c");
  EXPECT_EQ(test::log_messages(kSaveTarget),
            std::vector<std::string>{"save to dir: Some(Path(\"" + (dir_ / "out").native() + "\"))"});

  // Asked even for no images; cancelled or not a local folder: nothing.
  test::clear_logs();
  app_.answer_folder_dialog(test::local(dir_ / "out"));
  EXPECT_EQ(saved_ids(save(json::array(), "SAVE_TO_DIR")), "[]");
  app_.answer_folder_dialog(std::nullopt);
  EXPECT_EQ(saved_ids(save(json::array({a}), "SAVE_TO_DIR")), "[]");
  app_.answer_folder_dialog(DialogEntry{std::nullopt, "smb://host/share"});
  EXPECT_EQ(saved_ids(save(json::array({a}), "SAVE_TO_DIR")), "[]");
  EXPECT_EQ(app_.folder_dialogs(), 4);
  EXPECT_EQ(test::log_messages(kSaveTarget)[1], "save to dir: None");
}

TEST_F(SaveFilesTest, SaveAsSavesTheFirstImageOnly) {
  const json webp = stored("w.webp", "webp out", dir_ / "photo.png", "WEBP");
  const json other = stored("o.png", "other", dir_ / "other.png", "PNG");
  test::write_file(dir_ / "typed", "existing");
  app_.answer_save_dialog(test::local(dir_ / "typed"));
  EXPECT_EQ(saved_ids(save({webp, other}, "SAVE_AS")), R"(["w.webp"])");
  EXPECT_EQ(app_.save_presets(), std::vector<std::string>{"photo.webp"});
  EXPECT_EQ(test::read_file(dir_ / "typed"), "webp out");  // replaced, name used as typed
  const auto lines = test::logs();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].level, logging::Level::Error);
  EXPECT_EQ(lines[0].target, kSaveTarget);
  EXPECT_EQ(lines[0].message, "`save as` only support single image, but got 2");

  // No image at all: the same line with 0, no dialog, the empty answer.
  test::clear_logs();
  EXPECT_EQ(saved_ids(save(json::array(), "SAVE_AS")), "[]");
  EXPECT_EQ(app_.save_presets().size(), 1u);
  EXPECT_EQ(test::log_messages(kSaveTarget),
            std::vector<std::string>{"`save as` only support single image, but got 0"});

  test::clear_logs();
  app_.answer_save_dialog(std::nullopt);
  EXPECT_EQ(saved_ids(save(json::array({webp}), "SAVE_AS")), "[]");
  EXPECT_EQ(test::log_messages(kSaveTarget), std::vector<std::string>{"save as: None"});
}

TEST_F(SaveFilesTest, FailedImagesAreLeftOutAndArgumentsCheckedFirst) {
  test::write_file(dir_ / "a.png", "a");
  const json good = stored("g.png", "good", dir_ / "a.png", "PNG");
  json gone = stored("gone.png", "x", dir_ / "b.png", "PNG");
  fs::remove(oss_root() / "gone.png");
  json escaping = good;
  escaping["file"]["id"] = "../outside.png";
  const json nowhere = stored("n.png", "n", dir_ / "missing-folder/c.png", "PNG");
  EXPECT_EQ(saved_ids(save({gone, good, escaping, nowhere, good}, "OVERRIDE")), R"(["g.png","g.png"])");
  const auto lines = test::log_messages(kSaveTarget);
  ASSERT_EQ(lines.size(), 4u);
  // Each line keeps the cause.
  EXPECT_EQ(lines[0], "save file error: read file data from id gone.png error: No such file or directory (os error 2)");
  EXPECT_EQ(lines[1], "save file error: read file data from id ../outside.png error: store id \"../outside.png\" does "
                      "not name a file inside the image store");
  EXPECT_EQ(lines[2], "save file error: write file data to " + (dir_ / "missing-folder/c.png").native() +
                          " error: No such file or directory (os error 2)");
  // The second copy of the same image keeps the first.
  EXPECT_EQ(lines[3], (dir_ / "a.png").native() + " was written by this save: it is kept, and the result of " +
                          (dir_ / "a.png").native() + " is saved as " + (dir_ / "a(1).png").native());

  // The copy's error carries the system's cause.
  const auto copy = copy_store_file(
      SaveTarget{ImageObject{{"gone.png", 1, "x"}, ImageFormat::Png, {}}, dir_ / "x.png", true},
      *app_.saved_files().lock());
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(copy.error().chain().back(), "No such file or directory (os error 2)");

  const auto bad_mode = save(json::array({good}), "SAVE");
  EXPECT_FALSE(bad_mode.ok);
  EXPECT_EQ(bad_mode.json,
            "\"invalid args `saveType` for command `save_files`: unknown variant `SAVE`, expected one of `SAVE_AS`, "
            "`AUTO_NEW_NAME`, `OVERRIDE`, `SAVE_TO_DIR`\"");
  EXPECT_FALSE(app_.call("save_files", {{"saveType", "SAVE_AS"}}).ok);
  EXPECT_EQ(app_.folder_dialogs(), 0);
  EXPECT_TRUE(app_.save_presets().empty());
}

TEST_F(SaveFilesTest, OverrideFailingMidwayLeavesTheOriginal) {
  // A file-size limit makes the write fail part-way, as a full disk would. Through a link, the file it points
  // at is the one kept, and the error names the target as given.
  const std::string original(100, 'o');
  test::write_file(dir_ / "photo.png", original);
  fs::create_symlink("photo.png", dir_ / "linked.png");
  test::write_file(oss_root() / "big.png", std::string(64 * 1024, 'b'));
  for (const char* name : {"photo.png", "linked.png"}) {
    const SaveTarget target{ImageObject{{"big.png", 0, (dir_ / name).native()}, ImageFormat::Png, {}},
                            dir_ / name, true};
    std::optional<Result<SavedCopy>> copy;
    test::with_file_size_limit(4096, [&] { copy = copy_store_file(target, *app_.saved_files().lock()); });

    ASSERT_FALSE(copy->ok()) << name;
    EXPECT_EQ(copy->error().message(), "write file data to " + (dir_ / name).native() + " error");
    EXPECT_EQ(test::read_file(dir_ / "photo.png"), original) << name;
    EXPECT_TRUE(fs::is_symlink(dir_ / "linked.png"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"linked.png", "photo.png"}));  // no temporary file left
  }
}

TEST_F(SaveFilesTest, ANulInTheNameSavesNothing) {
  test::write_file(oss_root() / "p.png", "png out");
  const std::string name = (dir_ / "photo.png").native() + std::string("\0.evil", 6);
  for (const bool overwrite : {true, false}) {
    const SaveTarget target{ImageObject{{"p.png", 7, name}, ImageFormat::Png, {}}, fs::path(name), overwrite};
    const auto copy = copy_store_file(target, *app_.saved_files().lock());
    EXPECT_FALSE(copy.ok()) << overwrite;
  }
  EXPECT_TRUE(entries().empty());
}

// Root may write any file; the check that a user's read-only file is left alone is only seen without the
// capabilities that let root ignore file modes.
void drop_file_mode_overrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[0].effective &= ~(1u << cap);
  (void)::syscall(SYS_capset, &header, data);
}

TEST_F(SaveFilesTest, ReadOnlyTargetsAreLeftAlone) {
  test::write_file(dir_ / "photo.png", "original");
  ASSERT_EQ(::chmod((dir_ / "photo.png").c_str(), 0444), 0);
  test::write_file(oss_root() / "p.png", "png out");
  const SaveTarget target{ImageObject{{"p.png", 7, (dir_ / "photo.png").native()}, ImageFormat::Png, {}},
                          dir_ / "photo.png", true};
  // In a child, so that dropping capabilities affects nothing else; the exit code carries the outcome.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    drop_file_mode_overrides();
    const auto copy = copy_store_file(target, *app_.saved_files().lock());
    const bool refused = !copy.ok() && copy.error().message() == "write file data to " + target.target.native() + " error" &&
                         copy.error().full_text().find("Permission denied") != std::string::npos;
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the read-only file was replaced or the error differs";
  EXPECT_EQ(test::read_file(dir_ / "photo.png"), "original");
  EXPECT_EQ(entries(), std::vector<std::string>{"photo.png"});
}

TEST_F(SaveFilesTest, AFileBeingSavedHasNoNameUntilComplete) {
  test::write_file(oss_root() / "big.png", std::string(64 * 1024 * 1024, 'b'));
  const ImageObject image{{"big.png", 0, (dir_ / "photo.png").native()}, ImageFormat::Png, {}};
  const auto targets = targets_in_folder({image}, dir_.path());
  std::atomic<bool> done{false};
  std::thread saver([&] {
    EXPECT_TRUE(copy_store_file(targets.front(), *app_.saved_files().lock()).ok());
    done = true;
  });
  // A process killed mid-save leaves behind whatever has a name: nothing may, until the file is complete.
  std::set<std::string> seen;
  while (!done) {
    for (const auto& entry : fs::directory_iterator(dir_.path())) seen.insert(entry.path().filename().native());
  }
  saver.join();
  for (const auto& name : seen) EXPECT_EQ(name, "photo.png");
  EXPECT_EQ(entries(), std::vector<std::string>{"photo.png"});
}

TEST_F(SaveFilesTest, ConcurrentSavesNeverOverwrite) {
  test::write_file(dir_ / "photo.png", "source");
  fs::create_directories(dir_ / "out");
  test::write_file(dir_ / "out/photo.png", "existing");
  test::write_file(oss_root() / "p.png", "png out");
  const ImageObject image{{"p.png", 7, (dir_ / "photo.png").native()}, ImageFormat::Png, {}};
  const auto beside = targets_beside_sources({image}, SaveType::AutoNewName, std::string("-new"));
  const auto in_folder = targets_in_folder({image}, dir_ / "out");

  // Each thread keeps a record of its own, as separate processes do, so that nothing but the file system
  // stands between the writers.
  constexpr int kThreads = 8;
  constexpr int kEach = 6;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<fs::path> written;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      SavedFilesState own_record;
      for (int i = 0; i < kEach; ++i) {
        const auto& target = (t % 2 == 0 ? beside : in_folder).front();
        auto copy = copy_store_file(target, own_record);
        ASSERT_TRUE(copy.ok()) << copy.error().full_text();
        const std::lock_guard lock(mutex);
        EXPECT_TRUE(written.insert(copy->path).second) << copy->path;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(written.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(test::read_file(dir_ / "photo.png"), "source");
  EXPECT_EQ(test::read_file(dir_ / "out/photo.png"), "existing");
  for (const auto& path : written) EXPECT_EQ(test::read_file(path), "png out") << path;
  EXPECT_EQ(entries().size(), 2u + 1u + static_cast<std::size_t>(kThreads * kEach));  // out/, two originals
}

}  // namespace
}  // namespace tavu
