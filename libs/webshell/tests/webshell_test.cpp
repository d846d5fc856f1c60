// The shell's decisions that need no display: which files the asset scheme serves, content types, and the log
// file's size limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tavu_test/files.hpp"
#include "webshell/asset_scope.hpp"
#include "webshell/mime.hpp"
#include "webshell/plugins.hpp"

namespace webshell {
namespace {

namespace fs = std::filesystem;

using tavu_test::TempDir;

// Writes a small non-empty file so the scope tests see a real regular file at that path.
void touch(const fs::path& path, const std::string& text = "x") { tavu_test::write_file(path, text); }

// A refused input comes back falsy rather than as a partly decoded string, so callers can tell a
// broken escape from a literal percent sign.
TEST(PercentDecode, DecodesEscapesAndRefusesBrokenOnes) {
  EXPECT_EQ(percent_decode("%2Ftmp%2Fa%20b.png"), "/tmp/a b.png");
  EXPECT_EQ(percent_decode("/plain/path"), "/plain/path");
  // Lowercase hex digits are accepted, and multi-byte escapes decode to the raw bytes, not to a
  // character.
  EXPECT_EQ(percent_decode("%e2%82%ac"), "\xe2\x82\xac");
  EXPECT_FALSE(percent_decode("%2"));
  EXPECT_FALSE(percent_decode("%zz"));
  // A well-formed escape is still refused when it decodes to a NUL byte.
  EXPECT_FALSE(percent_decode("a%00b"));
}

// Containment is decided per path component: "/a/oss-other" shares a text prefix with "/a/oss" but
// is not inside it, and a trailing slash on the root makes no difference.
TEST(PathWithin, ComparesWholeComponents) {
  EXPECT_TRUE(path_within("/a/oss", "/a/oss"));
  EXPECT_TRUE(path_within("/a/oss/thumb/x.png", "/a/oss"));
  EXPECT_TRUE(path_within("/a/oss/x.png", "/a/oss/"));
  EXPECT_FALSE(path_within("/a/oss-other/x.png", "/a/oss"));
  EXPECT_FALSE(path_within("/a/os", "/a/oss"));
  EXPECT_FALSE(path_within("relative/x", "/a"));
}

TEST(AssetScope, ServesOnlyRealFilesInsideTheStore) {
  TempDir temp;
  const fs::path store = temp.path() / "oss";
  fs::create_directories(store / "thumb");
  fs::create_directories(temp.path() / "oss-other");
  touch(store / "a.png");
  touch(store / "thumb" / "t.png");
  touch(temp.path() / "secret.txt");
  touch(temp.path() / "oss-other" / "b.png");
  // These links check that the decision follows the resolved real path, not the text of the
  // requested path.
  fs::create_symlink(temp.path() / "secret.txt", store / "link-out.png");
  fs::create_symlink(store / "a.png", temp.path() / "link-in.png");
  fs::create_directory_symlink(temp.path() / "oss-other", store / "folder-out");
  AssetScope scope;
  scope.allow(store);
  const std::string root = store.native();
  // The root is absolute, so substr(1) drops its leading slash; the request then only reaches the
  // store after the escape is decoded.
  const std::string encoded_root = "%2F" + root.substr(1);  // only the first slash encoded

  struct Case {
    std::string url_path;
    int status;
  };
  // A ".." that resolves back inside the store is served, and one that leaves it is refused;
  // missing targets and folders give 404, while a broken escape gives 403.
  const Case cases[] = {
      {root + "/a.png", 200},
      {encoded_root + "/thumb/t.png", 200},
      {root + "/thumb/../a.png", 200},
      {root + "/../secret.txt", 403},
      {root + "/%2e%2e/secret.txt", 403},
      {root + "%2F..%2Fsecret.txt", 403},
      {root + "/link-out.png", 403},              // a link in the store pointing out of it
      {root + "/folder-out/b.png", 403},          // through a link to a folder outside
      {(temp.path() / "link-in.png").native(), 200},  // a link elsewhere pointing in: its real path counts
      {temp.path().native() + "/oss-other/b.png", 403},
      {root + "/missing.png", 404},
      {root + "/thumb", 404},  // a folder is not a file
      {"/etc/passwd", 403},
      {"relative.png", 403},
      {root + "/a%2", 403},
  };
  for (const Case& c : cases) {
    const AssetDecision decision = scope.decide(c.url_path);
    EXPECT_EQ(decision.status, c.status) << c.url_path;
    if (decision.status == 200) {
      // The served file is compared with the store's canonical form because decisions carry
      // resolved paths, as the link-in.png case shows.
      EXPECT_TRUE(path_within(decision.file, fs::canonical(store))) << c.url_path;
    } else {
      // Refusals carry no file, so a caller cannot serve a path by mistake.
      EXPECT_TRUE(decision.file.empty()) << c.url_path;
    }
  }
}

// With no allowed roots, even an existing file is refused with 403, not 404.
TEST(AssetScope, RefusesEverythingWithoutRoots) {
  TempDir temp;
  touch(temp.path() / "a.png");
  EXPECT_EQ(AssetScope().decide((temp.path() / "a.png").native()).status, 403);
}

// Extensions match case-insensitively (".CSS"), and a dot in a folder name does not count as an
// extension.
TEST(MimeTypes, NamesThePageFilesAndImages) {
  EXPECT_EQ(mime_type_for("/assets/vostrane_bg.wasm"), "application/wasm");
  EXPECT_EQ(mime_type_for("/assets/index-4f2a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type_for("/assets/index.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_type_for("/oss/0123.webp"), "image/webp");
  EXPECT_EQ(mime_type_for("/oss/file.unknown"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/a.b/noextension"), "application/octet-stream");
}

TEST(LogFile, KeepsOneOldFileWhenTheLimitIsReached) {
  TempDir temp;
  const fs::path path = temp.path() / "tavu.log";
  // Each record is at least 74 bytes (60 'm' plus "[Tavu][DEBUG] "), so three of them pass the
  // 200-byte limit and force one rotation to ".old".
  LogFile file(path, 200);
  const std::string message(60, 'm');
  for (int i = 0; i < 3; ++i) file.write(logging::Record{logging::Level::Debug, "Tavu", message});
  ASSERT_TRUE(fs::exists(path.native() + ".old"));
  EXPECT_LE(fs::file_size(path), 200u);
  EXPECT_LE(fs::file_size(path.native() + ".old"), 200u);
  const std::string text = tavu_test::read_text_file(path);
  const std::string line = text.substr(0, text.find('\n'));
  // find rather than equality allows other text before the tag on the line.
  EXPECT_NE(line.find("[Tavu][DEBUG] " + message), std::string::npos) << line;
}

}  // namespace
}  // namespace webshell
