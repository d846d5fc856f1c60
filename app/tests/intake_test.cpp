// Path intake on real folders: the walk and its admission rules, prepare_image, the paths handed in, and the
// two pickers with their completions on threads of their own.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "pngcontainer/png_builder.hpp"
#include "support.hpp"
#include "tavu/commands/intake.hpp"
#include "tavu/message.hpp"
#include "tavu/walk.hpp"
#include "tavu_test/commands.hpp"

namespace tavu {
namespace {

using test::FakeApp;
using test::TempDir;
namespace fs = std::filesystem;
using nlohmann::json;

// A reporter whose clock moves 20 ms per reading, so that every entry is reported.
AddProgress stepping_progress(AppHandle& app) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  return make_add_progress(app, "b", [now] { return *now += std::chrono::milliseconds(20); });
}

std::vector<std::string> progress_names(FakeApp& app) {
  std::vector<std::string> names;
  for (const auto& event : app.events()) {
    if (event.name == "file-add-progress") names.push_back(json::parse(event.payload)["file_name"]);
  }
  return names;
}

std::vector<std::string> names_of(const std::vector<ImageObject>& images, const fs::path& base) {
  std::vector<std::string> names;
  for (const auto& image : images) names.push_back(fs::path(image.file.name).lexically_relative(base).native());
  std::sort(names.begin(), names.end());
  return names;
}

std::string independent_store_name(const std::string& bytes, const std::string& path, const char* extension) {
  std::string joined = bytes + path;
  unsigned char digest[64];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha512(), nullptr), 1);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex) + "." + extension;
}

class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_store();
    test::clear_logs();
    test::make_image(dir_ / "seed.png", "-size 3x2 xc:blue");  // a 3x2 PNG
    png_ = test::read_file(dir_ / "seed.png");
  }
  void put(const fs::path& relative, std::string_view bytes) {
    fs::create_directories((dir_ / relative).parent_path());
    test::write_file(dir_ / relative, bytes);
  }

  TempDir dir_;
  std::string png_;
  FakeApp app_;
};

TEST_F(IntakeTest, WalkOrderLinksAndHandleBound) {
  put("root/a/b/deep.png", png_);
  put("root/z.png", png_);
  fs::create_symlink(dir_ / "root/a", dir_ / "root/link-to-a");
  fs::create_symlink(dir_ / "root", dir_ / "root-link");

  std::vector<std::string> seen;
  FolderWalk walk(dir_ / "root-link");
  while (auto item = walk.next()) {
    ASSERT_TRUE(item->ok());
    const auto& entry = item->value();
    // Lexically: resolving would look through the links.
    seen.push_back(entry.path.lexically_relative(dir_ / "root-link").native() + ":" + std::to_string(entry.depth) +
                   (entry.type == EntryType::Symlink ? ":link" : ""));
  }
  // The starting link is followed; the link inside is an entry of its own and not entered. Each folder comes
  // right before its contents.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], ".:0");
  const auto at = [&](const std::string& what) { return std::find(seen.begin(), seen.end(), what) - seen.begin(); };
  EXPECT_EQ(at("a/b:2"), at("a:1") + 1);
  EXPECT_EQ(at("a/b/deep.png:3"), at("a/b:2") + 1);
  EXPECT_LT(at("link-to-a:1:link"), 6);
  EXPECT_LT(at("z.png:1"), 6);

  // Deeper than the handle bound: everything is still found, never more than the bound open.
  fs::path deep = dir_ / "deep";
  for (int i = 0; i < 14; ++i) {
    deep /= "d" + std::to_string(i);
    fs::create_directories(deep);
    test::write_file(deep / "f.png", png_);
    test::write_file(deep / "g.png", png_);
  }
  FolderWalk bounded(dir_ / "deep", 3);
  std::size_t files = 0;
  while (auto item = bounded.next()) {
    ASSERT_TRUE(item->ok());
    EXPECT_LE(bounded.open_handles(), 3u);
    if (item->value().type == EntryType::File) ++files;
  }
  EXPECT_EQ(files, 28u);
}

TEST_F(IntakeTest, WalkAdmitsByExtensionAndSkipsHiddenFiles) {
  put("w/photo.PNG", png_);
  put("w/notes.txt", png_);
  put("w/README", png_);
  put("w/.png", png_);
  put("w/.hidden.png", png_);
  put("w/.cache/a.png", png_);
  put("w/x.heif", png_);
  put("w/pic.tga", "not really a tga");
  put("w/renamed.jpg", png_);
  fs::create_symlink(dir_ / "seed.png", dir_ / "w/link.png");

  AddProgress progress = stepping_progress(app_);
  const auto images = walk_folder_images(dir_ / "w", progress);
  EXPECT_EQ(names_of(images, dir_ / "w"), (std::vector<std::string>{".cache/a.png", "photo.PNG", "renamed.jpg"}));
  for (const auto& image : images) {
    EXPECT_EQ(image.format, ImageFormat::Png);
    EXPECT_TRUE(image.file.id.ends_with(".png"));
    EXPECT_FALSE(image.resolution);
  }
  // Every entry is reported, the folder itself included; only the TGA that content does not confirm is logged.
  auto names = progress_names(app_);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".cache", ".hidden.png", ".png", "README", "a.png", "link.png",
                                             "notes.txt", "photo.PNG", "pic.tga", "renamed.jpg", "w", "x.heif"}));
  EXPECT_EQ(test::log_messages("Tavu::oss"),
            std::vector<std::string>{"prepare image failed: unknown file format: " + (dir_ / "w/pic.tga").native()});
}

TEST_F(IntakeTest, PrepareImageStoresACopyUnderTheDigestOfBytesAndPath) {
  put("x.jpg", png_);
  put("second/x.jpg", png_);
  const auto first = prepare_image(dir_ / "x.jpg");
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->format, ImageFormat::Png);
  EXPECT_EQ(first->file.id, independent_store_name(png_, (dir_ / "x.jpg").native(), "png"));
  EXPECT_EQ(first->file.size, png_.size());
  EXPECT_EQ(first->file.name, (dir_ / "x.jpg").native());
  EXPECT_EQ(test::read_file(oss_root() / first->file.id), png_);
  EXPECT_EQ(prepare_image(dir_ / "x.jpg")->file.id, first->file.id);
  EXPECT_NE(prepare_image(dir_ / "second/x.jpg")->file.id, first->file.id);

  put("text.png", "plain text");
  EXPECT_EQ(prepare_image(dir_ / "text.png").error().message(), "unknown file format: " + (dir_ / "text.png").native());

  // A path that is not UTF-8: replacement characters in the name, the raw bytes in the digest.
  const fs::path raw = dir_ / "bad\xff.png";
  test::write_file(raw, png_);
  const auto image = prepare_image(raw);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->file.name, (dir_ / "bad\xEF\xBF\xBD.png").native());
  EXPECT_EQ(image->file.id, independent_store_name(png_, raw.native(), "png"));
  // What cannot be read says which file and why. A pipe or a device is refused rather than read until it
  // ends (it may never).
  ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
  const std::pair<fs::path, const char*> unreadable[] = {
      {dir_ / "missing.png", "No such file or directory (os error 2)"},
      {dir_ / "pipe.png", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir_ / "second", "Is a directory (os error 21)"}};
  for (const auto& [path, cause] : unreadable) {
    EXPECT_EQ(prepare_image(path).error().message(), "cannot read " + path.native() + ": " + cause);
  }
  test::write_file(dir_ / "text\xfe", "plain text");
  EXPECT_EQ(prepare_image(dir_ / "text\xfe").error().message(), "unknown file format: ");
}

// Whether a file asks to be shown turned is read from its metadata wherever it lies: an eXIf chunk before the
// image data, a WebP's EXIF chunk behind more than a megabyte of image data, an AVIF's irot, a JPEG's APP1.
TEST_F(IntakeTest, PrepareImageTellsWhetherTheFileAsksToBeTurned) {
  // A little-endian EXIF block whose IFD0 holds only Orientation 6 (SHORT).
  const tavu_shared::Bytes exif{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  const tavu_shared::Bytes chunk = png_builder::chunk("eXIf", exif);
  // After the signature and IHDR.
  put("turned.png", png_.substr(0, 33) + std::string(chunk.begin(), chunk.end()) + png_.substr(33));
  test::make_image(dir_ / "plain.jpg", "-size 3x2 xc:blue");
  const std::string jpeg = test::read_file(dir_ / "plain.jpg");
  std::string app1 = {'\xFF', '\xE1', 0, static_cast<char>(2 + 6 + exif.size()), 'E', 'x', 'i', 'f', 0, 0};
  app1.append(exif.begin(), exif.end());
  put("turned.jpg", jpeg.substr(0, 2) + app1 + jpeg.substr(2));
  test::make_image(dir_ / "plain.webp", "-size 900x900 plasma: -define webp:lossless=true");
  tavu_test::write_file(dir_ / "orientation.exif", exif);
  const auto q = [&](const char* name) { return tavu_test::shell_quoted((dir_ / name).native()); };
  const std::string commands[] = {
      "webpmux -set exif " + q("orientation.exif") + " " + q("plain.webp") + " -o " + q("turned.webp"),
      "avifenc -s 10 " + q("seed.png") + " " + q("plain.avif"),
      "avifenc -s 10 --irot 1 " + q("seed.png") + " " + q("turned.avif"),
  };
  for (const std::string& command : commands) {
    const auto made = tavu_test::run_command(command + " 2>&1");
    ASSERT_EQ(made.status, 0) << command << "\n" << made.output;
  }

  const std::pair<const char*, bool> cases[] = {
      {"seed.png", false},   {"turned.png", true},   {"plain.jpg", false},  {"turned.jpg", true},
      {"plain.webp", false}, {"turned.webp", true}, {"plain.avif", false}, {"turned.avif", true},
  };
  for (const auto& [name, turned] : cases) {
    const auto image = prepare_image(dir_ / name);
    ASSERT_TRUE(image.ok()) << name << ": " << image.error().message();
    EXPECT_EQ(image->turned, turned) << name;
  }
}

// A file whose preparation throws, here by running out of memory where a WebP's large EXIF chunk is copied
// to read its turn, fails alone: every kind of batch adds the files around it, logs it and still ends with
// "file-add".
TEST_F(IntakeTest, AFileThatThrowsFailsAloneInEveryBatch) {
  // A 3x2 WebP from ImageMagick given by webpmux a 3 MiB EXIF block: the "Exif" framing, a little-endian TIFF
  // header and zeros. Copying it needs one 3 MiB allocation; everything else the batch does needs far less.
  test::make_image(dir_ / "plain.webp", "-size 3x2 xc:blue");
  std::string exif("Exif\0\0II*\0\x08\0\0\0", 14);
  exif.resize(3 * 1024 * 1024);
  put("large-exif.exif", exif);
  fs::create_directories(dir_ / "w");
  const auto q = [&](const fs::path& path) { return tavu_test::shell_quoted(path.native()); };
  const auto made = tavu_test::run_command("webpmux -set exif " + q(dir_ / "large-exif.exif") + " " +
                                           q(dir_ / "plain.webp") + " -o " + q(dir_ / "w/b.webp") + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  put("w/a.png", png_);
  put("w/c.png", png_);
  const std::vector<fs::path> three = {dir_ / "w/a.png", dir_ / "w/b.webp", dir_ / "w/c.png"};
  constexpr std::size_t kRefusedFrom = 2 * 1024 * 1024;
  const std::string failure = "prepare image failed: out of memory while reading " + (dir_ / "w/b.webp").native();

  struct Batch {
    const char* name;
    std::function<void()> run;
    const char* log_target;
  };
  const Batch batches[] = {
      {"paths handed in", [&] { add_paths(app_, three); }, "Tavu"},
      {"file picker",
       [&] {
         app_.answer_open_dialog(std::vector<DialogEntry>{test::local(three[0]), test::local(three[1]),
                                                          test::local(three[2])});
         ::testing::internal::CaptureStdout();  // its "add_files_to_images" line
         (void)app_.call("pick_files");
         app_.join_completions();
         (void)::testing::internal::GetCapturedStdout();
       },
       "Tavu::oss"},
      {"folder picker",
       [&] {
         app_.answer_open_dialog(std::vector<DialogEntry>{test::local(dir_ / "w")});
         (void)app_.call("pick_folders");
         app_.join_completions();
       },
       "Tavu::oss"},
  };
  for (const auto& batch : batches) {
    SCOPED_TRACE(batch.name);
    app_.clear_events();
    test::clear_logs();
    test::with_allocations_refused_from(kRefusedFrom, batch.run);

    const auto events = app_.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().name, "file-add-start");
    EXPECT_EQ(events.back().name, "file-add");
    const auto id = json::parse(events.front().payload)["id"];
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(json::parse(events[i].payload)["id"], id) << events[i].name;
      const bool between = i > 0 && i + 1 < events.size();
      EXPECT_TRUE(!between || events[i].name == "file-add-progress") << events[i].name;
    }
    std::vector<std::string> added;
    const auto file_add = json::parse(events.back().payload);
    for (const auto& image : file_add["images"]) added.push_back(image["file"]["name"]);
    std::sort(added.begin(), added.end());  // a walk's order is the directory's
    EXPECT_EQ(added, (std::vector<std::string>{three[0].native(), three[2].native()}));
    std::vector<std::string> errors;
    for (const auto& line : test::logs()) {
      if (line.level == logging::Level::Error) errors.push_back(line.target + ": " + line.message);
    }
    EXPECT_EQ(errors, std::vector<std::string>{batch.log_target + (": " + failure)});
  }
  // With memory to spare the same file is added: only the allocation failed.
  EXPECT_TRUE(prepare_image(three[1]).ok());
}

TEST_F(IntakeTest, FilesAboveTheMaximumAreRefusedUnread) {
  // Sparse: a terabyte on paper, nothing on disk. Read whole it would end the process.
  const fs::path huge = dir_ / "huge.png";
  put("huge.png", png_);
  fs::resize_file(huge, 1ull << 40);
  const auto refused = prepare_image(huge);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), huge.native() + " is 1099511627776 bytes, larger than the 1073741824 bytes an "
                                                       "image file may have");
  EXPECT_TRUE(fs::is_empty(oss_root() / "thumb"));
  std::size_t stored = 0;
  for (const auto& entry : fs::directory_iterator(oss_root())) stored += entry.is_regular_file() ? 1u : 0u;
  EXPECT_EQ(stored, 0u);

  // Just below the maximum, a file is copied whole (in pieces): its copy and its id are those of the bytes.
  put("large.png", png_);
  fs::resize_file(dir_ / "large.png", 3 * 1024 * 1024 + 17);
  const auto large = prepare_image(dir_ / "large.png");
  ASSERT_TRUE(large.ok()) << large.error().message();
  const std::string bytes = test::read_file(dir_ / "large.png");
  EXPECT_EQ(large->file.size, bytes.size());
  EXPECT_EQ(large->file.id, independent_store_name(bytes, (dir_ / "large.png").native(), "png"));
  EXPECT_EQ(test::read_file(oss_root() / large->file.id), bytes);
}

TEST_F(IntakeTest, ReadsStopAtTheLimitWhateverSizeTheFileStates) {
  // /proc/self/pagemap states 0 bytes and yields gigabytes: named directly and through a link in a folder.
  constexpr std::uint64_t kLimit = 1024 * 1024;
  const fs::path pagemap = "/proc/self/pagemap";
  put("folder/seed.png", png_);
  fs::create_symlink(pagemap, dir_ / "folder/pagemap.png");
  for (const fs::path& path : {pagemap, dir_ / "folder/pagemap.png"}) {
    const auto read = read_image_file(path, kLimit);
    ASSERT_FALSE(read.ok()) << path;
    EXPECT_EQ(read.error().message(), path.native() + " is larger than the 1048576 bytes an image file may have");
    EXPECT_EQ(read_whole_file(path, kLimit).error().message(),
              path.native() + " is larger than the 1048576 bytes it may have");
  }
  // The folder's walk passes the link over and takes the image beside it.
  AddProgress progress = stepping_progress(app_);
  const std::vector<fs::path> folder = {dir_ / "folder"};
  EXPECT_EQ(names_of(prepare_paths(folder, progress), dir_.path()), std::vector<std::string>{"folder/seed.png"});

  // A file of exactly the limit is read whole; one byte more is refused for the size it states.
  put("at-limit.png", std::string(kLimit, 'x'));
  EXPECT_EQ(read_image_file(dir_ / "at-limit.png", kLimit)->size(), kLimit);
  EXPECT_EQ(read_image_file(dir_ / "at-limit.png", kLimit - 1).error().message(),
            (dir_ / "at-limit.png").native() +
                " is 1048576 bytes, larger than the 1048575 bytes an image file may have");
}

TEST_F(IntakeTest, PathsHandedInAreTakenAsTheyAre) {
  put("folder/a.png", png_);
  put("photo.dat", png_);
  fs::create_symlink(dir_ / "folder", dir_ / "folder-link");
  fs::create_symlink(dir_ / "photo.dat", dir_ / "file-link");
  const std::vector<fs::path> paths = {dir_ / "folder-link", dir_ / "photo.dat", dir_ / "gone.png",
                                       dir_ / "file-link", dir_ / "photo.dat", fs::path("/")};
  AddProgress progress = stepping_progress(app_);
  // "/" is a folder: keep the test away from walking it by handing it to the picked-files path only.
  const std::vector<fs::path> handed(paths.begin(), paths.end() - 1);
  const auto images = prepare_paths(handed, progress);
  ASSERT_EQ(images.size(), 4u);
  EXPECT_EQ(images[0].file.name, (dir_ / "folder-link/a.png").native());
  EXPECT_EQ(images[1].file.name, (dir_ / "photo.dat").native());
  EXPECT_EQ(images[2].file.name, (dir_ / "file-link").native());
  EXPECT_EQ(images[3].file.id, images[1].file.id);  // the same path twice: the same id
  EXPECT_EQ(test::log_messages("Tavu"),
            std::vector<std::string>{"prepare image failed: cannot read " + (dir_ / "gone.png").native() +
                                     ": No such file or directory (os error 2)"});

  app_.clear_events();
  const std::vector<fs::path> unnamed = {fs::path("/")};
  EXPECT_TRUE(prepare_picked_files(unnamed, progress).empty());
  EXPECT_EQ(progress_names(app_), std::vector<std::string>{""});
  EXPECT_EQ(test::log_messages("Tavu::oss").size(), 1u);
}

TEST_F(IntakeTest, UnreadableFolderIsPassedOverSilently) {
  AddProgress missing_progress = stepping_progress(app_);
  EXPECT_TRUE(walk_folder_images(dir_ / "vanished", missing_progress).empty());
  EXPECT_TRUE(test::log_messages("Tavu::oss").empty());
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root from reading a folder";
  put("u/ok.png", png_);
  put("u/locked/in.png", png_);
  fs::permissions(dir_ / "u/locked", fs::perms::none);
  AddProgress progress = stepping_progress(app_);
  const auto images = walk_folder_images(dir_ / "u", progress);
  EXPECT_EQ(names_of(images, dir_ / "u"), std::vector<std::string>{"ok.png"});
  EXPECT_TRUE(test::log_messages("Tavu::oss").empty());
}

TEST_F(IntakeTest, FilePickerCompletesOnItsOwnThread) {
  put("a.png", png_);
  put("b.txt", "text");
  app_.answer_open_dialog(std::vector<DialogEntry>{test::local(dir_ / "a.png"), test::local(dir_ / "b.txt"),
                                                   DialogEntry{std::nullopt, "https://example.com/c.png"}});
  app_.answer_open_dialog(std::nullopt);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(app_.call("pick_files").json, "null");
  app_.join_completions();
  const std::string printed = ::testing::internal::GetCapturedStdout();

  const auto requests = app_.open_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].directories);
  EXPECT_TRUE(requests[0].multiple);
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].name, "image");
  EXPECT_EQ(requests[0].filters[0].extensions,
            (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "webp", "avif", "heic", "heif", "jxl"}));

  const auto events = app_.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(json::parse(events.front().payload)["total_size"], 3);
  const auto added = json::parse(events.back().payload);
  ASSERT_EQ(added["images"].size(), 1u);
  EXPECT_EQ(added["images"][0]["file"]["name"], (dir_ / "a.png").native());
  EXPECT_TRUE(printed.starts_with("add_files_to_images: [ImageObject { file: FileObject {")) << printed;
  EXPECT_TRUE(printed.ends_with("}]\n"));
  const auto commands_log = test::log_messages("Tavu::commands");
  ASSERT_EQ(commands_log.size(), 1u);
  EXPECT_TRUE(commands_log[0].starts_with("select files: Some([Path(")) << commands_log[0];
  EXPECT_EQ(test::log_messages("Tavu::oss").size(), 1u);  // b.txt

  // Cancelled: nothing at all.
  app_.clear_events();
  test::clear_logs();
  EXPECT_EQ(app_.call("pick_files").json, "null");
  app_.join_completions();
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(test::logs().empty());
}

TEST_F(IntakeTest, FolderPickerWalksEveryFolder) {
  put("one/a.png", png_);
  put("two/sub/b.png", png_);
  put("two/skip.txt", png_);
  app_.answer_open_dialog(std::nullopt);
  app_.answer_open_dialog(std::vector<DialogEntry>{test::local(dir_ / "one"), test::local(dir_ / "two")});

  EXPECT_EQ(app_.call("pick_folders").json, "null");
  app_.join_completions();
  EXPECT_TRUE(app_.events().empty());
  EXPECT_EQ(test::log_messages("Tavu::commands"), std::vector<std::string>{"select folders: None"});

  test::clear_logs();
  EXPECT_EQ(app_.call("pick_folders").json, "null");
  app_.join_completions();
  EXPECT_TRUE(app_.open_requests().back().directories);
  EXPECT_TRUE(app_.open_requests().back().filters.empty());
  const auto events = app_.events();
  EXPECT_EQ(json::parse(events.front().payload)["total_size"], 0);
  EXPECT_EQ(json::parse(events.back().payload)["images"].size(), 2u);
  const auto commands_log = test::log_messages("Tavu::commands");
  ASSERT_EQ(commands_log.size(), 2u);
  EXPECT_TRUE(commands_log[0].starts_with("select folders: Some([Path("));
  EXPECT_EQ(commands_log[1], "select 2 images from folders");
}

}  // namespace
}  // namespace tavu
