// The image store: names, ids that would leave the store, reading and writing, clearing, and its start.
#include <gtest/gtest.h>

#include "support.hpp"
#include "tavu/commands/intake.hpp"
#include "tavu/oss.hpp"

namespace tavu {
namespace {

using test::FakeApp;
using test::TempDir;
namespace fs = std::filesystem;

// Every test starts and ends with the process's single store root emptied down to its thumb
// folder, because all tests share that root.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_store(); }
  void TearDown() override { test::reset_store(); }
};

// A 64-byte digest of the bytes 00 to 3f gives a name made of only its first 16 bytes in hex, 32
// characters. Pnm files are stored under "pbm".
TEST_F(StoreTest, FileNamesUseTheStoreExtension) {
  Sha512Digest digest{};
  for (std::uint8_t i = 0; i < 64; ++i) digest[i] = i;
  EXPECT_EQ(stored_file_name(digest_text(digest), ImageFormat::Png), "000102030405060708090a0b0c0d0e0f.png");
  const std::pair<ImageFormat, const char*> extensions[] = {
      {ImageFormat::Pnm, "pbm"},  {ImageFormat::OpenExr, "exr"}, {ImageFormat::Farbfeld, "ff"},
      {ImageFormat::Jpeg, "jpg"}, {ImageFormat::Tiff, "tiff"},   {ImageFormat::Heic, "heic"},
      {ImageFormat::Jxl, "jxl"},
  };
  for (const auto& [format, extension] : extensions) {
    EXPECT_EQ(stored_file_name("d", format), std::string("d.") + extension);
  }
}

TEST_F(StoreTest, IdsOutsideTheStoreAreRefused) {
  // Parent steps, absolute paths, "." components, the empty id and a trailing ".." are each
  // refused by both path building and reading.
  for (const char* id : {"../x.png", "/etc/passwd", "thumb/../../x", ".", "a/./b.png", "", "..", "thumb/.."}) {
    const auto path = store_path(id);
    EXPECT_FALSE(path.ok()) << id;
    EXPECT_FALSE(read_store_file(id).ok()) << id;
  }
  EXPECT_EQ(*store_path("abc.png"), oss_root() / "abc.png");
  EXPECT_EQ(*store_path("thumb/abc.webp"), oss_root() / "thumb/abc.webp");
  // Built with an explicit length so that the NUL stays inside the id instead of ending the
  // string.
  const std::string with_nul("a\0b", 3);
  EXPECT_FALSE(store_path(with_nul).ok());
}

TEST_F(StoreTest, WriteReadAndOsErrors) {
  const std::uint8_t bytes[] = {1, 2, 3};
  ASSERT_TRUE(write_store_file("thumb/a.png", bytes).ok());
  EXPECT_EQ(*read_store_file("thumb/a.png"), tavu_shared::Bytes({1, 2, 3}));
  // A missing file comes back as an error whose message ends in the numbered os error text.
  EXPECT_EQ(read_store_file("missing.png").error().message(), "No such file or directory (os error 2)");
  // The folder of a store file is never created.
  EXPECT_EQ(write_store_file("x/a.png", bytes).error().message(),
            "cannot write " + (oss_root() / "x/a.png").native() + ": No such file or directory (os error 2)");
}

// Only the store's own entries, hidden ones included.
std::vector<std::string> store_entries() { return test::tree_entries(oss_root()); }

// The 64 KiB buffer and the 64x64 true-colour BMP are both larger than the 4096-byte limit, so
// each write fails part-way through.
TEST_F(StoreTest, AWriteThatRunsOutOfRoomLeavesNothingUnderTheId) {
  // A file-size limit makes writes fail part-way, as a full disk would: an optimisation's output and an
  // added file, both larger than the limit.
  TempDir dir;
  test::write_file(oss_root() / "thumb/kept.webp", "earlier");
  test::make_image(dir / "big.bmp", "-size 64x64 xc:red -type TrueColor");  // 12 KiB of pixels as they are
  const tavu_shared::Bytes big(64 * 1024, 7);
  std::optional<Status> written;
  std::optional<Status> fresh;
  std::optional<Result<ImageObject>> added;
  test::with_file_size_limit(4096, [&] {
    written = write_store_file("thumb/kept.webp", big);
    fresh = write_store_file("new.webp", big);
    added = prepare_image(dir / "big.bmp");
  });

  ASSERT_FALSE(written->ok());
  EXPECT_EQ(written->error().message(),
            "cannot write " + (oss_root() / "thumb/kept.webp").native() + ": File too large (os error 27)");
  ASSERT_FALSE(fresh->ok());
  ASSERT_FALSE(added->ok());
  EXPECT_EQ(added->error().message(),
            "cannot store a copy of " + (dir / "big.bmp").native() + ": File too large (os error 27)");
  // The earlier file is whole; neither a partial file nor a temporary is left.
  EXPECT_EQ(test::read_file(oss_root() / "thumb/kept.webp"), "earlier");
  // Only the folder and the earlier file remain, and no temporary file is left under any name.
  EXPECT_EQ(store_entries(), (std::vector<std::string>{"thumb", "thumb/kept.webp"}));
}

TEST_F(StoreTest, ClearFilesIgnoresEveryFailure) {
  FakeApp app;
  TempDir outside;
  test::write_file(outside / "keep.png", "k");
  test::write_file(oss_root() / "a.png", "a");
  test::write_file(oss_root() / "thumb/b.png", "b");
  // The "../" prefix climbs from the root to its parent, and the relative part leads on to the
  // outside file. For example, a root of /t/a/oss and an outside folder of /t/b give
  // "../../b/keep.png".
  const std::string escape = "../" + fs::relative(outside / "keep.png", oss_root().parent_path()).native();

  // An empty id list succeeds with a null answer.
  EXPECT_EQ(app.call("clear_files", {{"ids", nlohmann::json::array()}}).json, "null");
  const auto outcome =
      app.call("clear_files", {{"ids", {"missing.png", "a.png", "thumb", escape, "thumb/b.png", "/etc/hostname"}}});
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.json, "null");
  EXPECT_FALSE(fs::exists(oss_root() / "a.png"));
  EXPECT_FALSE(fs::exists(oss_root() / "thumb/b.png"));
  // The folder id "thumb" is not removed.
  EXPECT_TRUE(fs::is_directory(oss_root() / "thumb"));
  EXPECT_TRUE(fs::exists(outside / "keep.png"));

  test::write_file(oss_root() / "c.png", "c");
  const auto missing = app.call("clear_files", nlohmann::json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json,
            "\"invalid args `ids` for command `clear_files`: command clear_files missing required key ids\"");
  // A single non-string id rejects the whole call before anything is cleared, so c.png survives.
  const auto number = app.call("clear_files", {{"ids", {"c.png", 1}}});
  EXPECT_FALSE(number.ok);
  EXPECT_EQ(number.json,
            "\"invalid args `ids` for command `clear_files`: invalid type: integer `1`, expected a string\"");
  EXPECT_TRUE(fs::exists(oss_root() / "c.png"));
}

TEST_F(StoreTest, LinksInsideTheStoreAreNotFollowed) {
  TempDir outside;
  test::write_file(outside / "secret.png", "secret");
  // One link to a directory and one link to a file, both placed inside the store.
  fs::create_directory_symlink(outside.path(), oss_root() / "linked");
  fs::create_symlink(outside / "secret.png", oss_root() / "file-link.png");
  const std::uint8_t bytes[] = {1, 2};
  for (const char* id : {"linked/secret.png", "file-link.png"}) {
    EXPECT_FALSE(read_store_file(id).ok()) << id;
  }
  EXPECT_FALSE(write_store_file("linked/secret.png", bytes).ok());
  EXPECT_FALSE(write_store_file("linked/new.png", bytes).ok());
  // A write replaces the link itself, never the file it names.
  EXPECT_TRUE(write_store_file("file-link.png", bytes).ok());
  EXPECT_FALSE(fs::is_symlink(oss_root() / "file-link.png"));
  // Clearing through the directory link leaves the outside file as it was.
  clear_store_files(std::vector<std::string>{"linked/secret.png"});
  EXPECT_EQ(test::read_file(outside / "secret.png"), "secret");
  EXPECT_FALSE(fs::exists(outside / "new.png"));
}

TEST_F(StoreTest, ClearAllLeavesAnEmptyStoreThatStillTakesFiles) {
  FakeApp app;
  TempDir dir;
  test::write_file(oss_root() / "a.png", "a");
  test::write_file(oss_root() / "thumb/b.png", "b");
  // A nested stray folder, which clear_all must remove along with the files.
  fs::create_directories(oss_root() / "stray/deeper");
  EXPECT_EQ(app.call("clear_all").json, "null");
  EXPECT_EQ(store_entries(), std::vector<std::string>{"thumb"});

  // Even a store whose thumb folder went missing is whole again afterwards.
  fs::remove(oss_root() / "thumb");
  EXPECT_EQ(app.call("clear_all").json, "null");
  EXPECT_EQ(store_entries(), std::vector<std::string>{"thumb"});

  test::make_image(dir / "photo.png", "-size 4x3 xc:blue");
  const auto added = prepare_image(dir / "photo.png");
  ASSERT_TRUE(added.ok()) << added.error().message();
  const std::uint8_t bytes[] = {1};
  EXPECT_TRUE(write_store_file("thumb/t.webp", bytes).ok());
  // The added image lands at the root under its id, beside the thumb folder.
  EXPECT_EQ(store_entries(), (std::vector<std::string>{added->file.id, "thumb", "thumb/t.webp"}));
}

TEST_F(StoreTest, StartEmptiesAnEarlierStoreOrStops) {
  TempDir dir;
  const fs::path root = dir / "cache/oss";
  fs::create_directories(root / "thumb/old");
  test::write_file(root / "old.png", "x");
  init_store(root);  // OSS_ROOT is already set for this process and stays as it was
  // Only the thumb folder is left at the root, and its old contents are gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty(root / "thumb"));
  EXPECT_NE(oss_root(), root);

  test::write_file(dir / "file", "x");
  try {
    // The path lies under a regular file, so it cannot be created, and init_store throws FatalStop
    // with the path in its message.
    init_store(dir / "file/oss");
    FAIL() << "a store under a file was created";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(std::string(stop.what()), "can not create oss path: " + (dir / "file/oss").native());
  }
}

}  // namespace
}  // namespace tavu
