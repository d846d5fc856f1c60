// The desktop application's rules that need no window: translations and their lookup order, launch paths,
// the initialisation script, the menu model and the close rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tavu/shell/events.hpp"
#include "tavu/shell/i18n.hpp"
#include "tavu/shell/menu.hpp"
#include "tavu/shell/setup.hpp"
#include "tavu_test/files.hpp"

namespace tavu {
namespace {

namespace fs = std::filesystem;

using tavu_test::TempDir;
using tavu_test::write_file;

// Lists each map's "lang" value in lookup order; at throws if a map lacks it.
std::vector<std::string> languages_of(const TextMaps& maps) {
  std::vector<std::string> names;
  for (const TextMap& map : maps) names.push_back(map.at("lang"));
  return names;
}

// A translation folder whose files each name their language under "lang".
void write_languages(const fs::path& dir, std::initializer_list<const char*> languages) {
  fs::create_directories(dir);
  // Each file also holds a key that only it has.
  for (const char* language : languages) {
    write_file(dir / (std::string(language) + ".json"), std::string("{\"lang\": \"") + language + "\", \"only_" +
                                                        language + "\": \"" + language + " text\"}");
  }
}

TEST(Translations, LookupOrderFollowsTheLanguageTag) {
  TempDir dir;
  write_languages(dir.path(), {"en", "de", "zh", "fr"});
  struct Case {
    const char* tag;
    std::vector<std::string> order;
  };
  // "pt-BR" has neither "pt-BR" nor "pt" on disk, so only English remains; "zh-Hans-CN" is cut at
  // its first hyphen to "zh"; "en" and "en-US" list English once.
  const Case cases[] = {
      {"en-US", {"en"}}, {"zh-Hans-CN", {"zh", "en"}}, {"pt-BR", {"en"}}, {"de", {"de", "en"}},
      {"fr-CA", {"fr", "en"}}, {"en", {"en"}},
  };
  for (const Case& c : cases) {
    auto maps = load_text_maps(dir.path(), c.tag);
    ASSERT_TRUE(maps.ok()) << maps.error().full_text();
    EXPECT_EQ(languages_of(*maps), c.order) << c.tag;
  }
}

TEST(Translations, TranslateTakesTheFirstMapThatHoldsTheKey) {
  TempDir dir;
  write_file(dir / "zh.json", R"({"file": "文件", "empty": "", "dup": "first", "dup": "last"})");
  write_file(dir / "en.json", R"({"file": "File", "save": "Save", "empty": "Empty"})");
  // The tag gives the lookup order zh, then en.
  auto maps = load_text_maps(dir.path(), "zh-Hans-CN");
  ASSERT_TRUE(maps.ok());
  EXPECT_EQ(translate(*maps, "file"), "文件");
  EXPECT_EQ(translate(*maps, "save"), "Save");    // missing in zh: en
  EXPECT_EQ(translate(*maps, "empty"), "");       // an empty text is a text
  EXPECT_EQ(translate(*maps, "dup"), "last");     // the last of a repeated key
  EXPECT_EQ(translate(*maps, "cancel"), "cancel");  // nowhere: the key itself
  EXPECT_EQ(translate(*maps, "File"), "File");      // keys compare case-sensitively
}

TEST(Translations, FileNamesAndBrokenFiles) {
  TempDir dir;
  // notes.txt and the upper-case EN.JSON are skipped unread, so their broken text fails nothing;
  // a.json.json loads under the key "a".
  write_file(dir / "notes.txt", "not json");
  write_file(dir / "EN.JSON", "not json either");
  write_file(dir / "a.json.json", R"({"lang": "a"})");
  auto maps = load_text_maps(dir.path(), "a");
  ASSERT_TRUE(maps.ok()) << maps.error().full_text();
  EXPECT_EQ(languages_of(*maps), std::vector<std::string>{"a"});
  EXPECT_TRUE(load_text_maps(dir.path(), "xx")->empty());  // nothing matches and no en.json

  // Each broken file sits alone in its own folder, because one broken file fails the whole load:
  // an array, a non-string value, trailing data, a Latin-1 byte and cut-off JSON.
  const std::pair<const char*, const char*> broken[] = {
      {"array.json", "[\"a\"]"}, {"number.json", R"({"a": 1})"}, {"trailing.json", R"({"a": "b"} x)"},
      {"latin1.json", "{\"a\": \"\xe9\"}"}, {"invalid.json", "{"},
  };
  for (const auto& [name, text] : broken) {
    TempDir one;
    write_file(one / name, text);
    EXPECT_FALSE(load_text_maps(one.path(), "en").ok()) << name;
  }
  // A folder that does not exist is an error, not an empty list.
  EXPECT_FALSE(load_text_maps(dir / "missing", "en").ok());
}

// Runs `body` with `dir` as the working directory.
template <typename F>
void in_directory(const fs::path& dir, F&& body) {
  // The previous working directory is restored after body.
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  body();
  fs::current_path(before);
}

TEST(Translations, WorkingDirectoryFolderIsUsedOnlyWhenItLoads) {
  TempDir bundled;
  write_languages(bundled.path(), {"en"});
  TempDir good;
  write_languages(good / "i18n", {"en"});
  // The local en.json is overwritten so that its "lang" differs from the bundled one.
  write_file(good / "i18n" / "en.json", R"({"lang": "local en"})");
  in_directory(good.path(), [&] { EXPECT_EQ(languages_of(from_dir_sys(bundled.path())), std::vector<std::string>{"local en"}); });

  TempDir broken;
  fs::create_directories(broken / "i18n");
  // A local folder that fails to load falls back to the bundled one.
  write_file(broken / "i18n" / "en.json", "[1, 2]");
  in_directory(broken.path(), [&] { EXPECT_EQ(languages_of(from_dir_sys(bundled.path())), std::vector<std::string>{"en"}); });

  TempDir plain_file;
  // An i18n entry that is a plain file falls back too.
  write_file(plain_file / "i18n", "not a folder");
  in_directory(plain_file.path(), [&] { EXPECT_EQ(languages_of(from_dir_sys(bundled.path())), std::vector<std::string>{"en"}); });

  TempDir none;
  // With no local folder and a missing bundled one, fatal_stop surfaces here as a FatalStop
  // exception.
  in_directory(none.path(), [&] { EXPECT_THROW((void)from_dir_sys(bundled / "missing"), FatalStop); });
}

TEST(Translations, LanguageTagFromLocaleNames) {
  // Codeset and modifier are cut and underscores become hyphens; "C" and "POSIX" are skipped, and
  // nothing usable gives "en".
  EXPECT_EQ(language_tag_from({"zh_CN.UTF-8", "zh_CN", "zh", "C"}), "zh-CN");
  EXPECT_EQ(language_tag_from({"de_DE@euro", "de", "C"}), "de-DE");
  EXPECT_EQ(language_tag_from({"C.UTF-8", "C"}), "en");
  EXPECT_EQ(language_tag_from({"POSIX", "sv_SE.UTF-8"}), "sv-SE");
  EXPECT_EQ(language_tag_from({}), "en");
}

// Each bundled language must come first in its own lookup and hold every key the shell translates,
// with non-empty text.
TEST(Translations, BundledFilesHoldEveryBackendKeyInThirteenLanguages) {
  const fs::path bundled = fs::path(TAVU_RESOURCES_DIR) / "i18n";
  const char* languages[] = {"ar", "de", "en", "es", "fr", "hr", "it", "ja", "ko", "nl", "sr", "sv", "zh"};
  const char* keys[] = {"file",  "open",         "open_dir",             "save",    "save_new_file", "save_to_dir",
                        "visit", "conform_exit", "conform_exit_explain", "confirm", "cancel"};
  for (const char* language : languages) {
    auto maps = load_text_maps(bundled, language);
    ASSERT_TRUE(maps.ok()) << maps.error().full_text();
    ASSERT_FALSE(maps->empty());
    for (const char* key : keys) {
      ASSERT_TRUE(maps->front().contains(key)) << language << " " << key;
      EXPECT_FALSE(maps->front().at(key).empty()) << language << " " << key;
    }
  }
  // A regional tag is expected to reach the German map, through its own file or through the
  // primary subtag "de".
  EXPECT_EQ(translate(*load_text_maps(bundled, "de-AT"), "file"), "Datei");
}

TEST(LaunchPaths, RelativeEmptyRawAndMissingArguments) {
  TempDir dir;
  write_file(dir / "a.png", "a");
  const std::string raw_name = "caf\xe9.png";  // Latin-1 bytes, not UTF-8
  write_file(dir / raw_name, "r");
  const fs::path elsewhere = dir / "b.png";
  write_file(elsewhere, "b");
  // A relative name, an absolute path, a missing name, an empty argument and a raw byte name.
  const std::vector<std::string> args = {"a.png", elsewhere.native(), "missing.png", "", raw_name};
  // "missing.png" is dropped, "" joins to the directory itself, which exists, and the raw name is
  // kept because no UTF-8 check applies.
  const std::vector<fs::path> expected = {dir / "a.png", elsewhere, dir.path() / "", dir / raw_name};
  EXPECT_EQ(launch_paths(args, dir.path()), expected);
  // No arguments give no paths.
  EXPECT_TRUE(launch_paths({}, dir.path()).empty());
}

TEST(InitialisationScript, HoldsTheStoreRootAsAJsonString) {
  EXPECT_EQ(cache_root_script("/tmp/cache/oss"), "window.cacheImageRootPath = \"/tmp/cache/oss\"");
  // Quotes and backslashes in the path are escaped.
  EXPECT_EQ(cache_root_script("/tmp/a\"b\\c/oss"), "window.cacheImageRootPath = \"/tmp/a\\\"b\\\\c/oss\"");
  EXPECT_EQ(cache_root_script("/tmp/äö/oss"), "window.cacheImageRootPath = \"/tmp/äö/oss\"");
  // A path with a 0xff byte is not UTF-8, so there is no script.
  EXPECT_FALSE(cache_root_script("/tmp/\xff/oss"));
}

TEST(MenuBar, TwoSubmenusWithTranslatedFileItems) {
  TextMaps maps = {TextMap{{"file", "File"}, {"open", "Open..."}, {"open_dir", "Open folder..."}, {"save", "Save"},
                           {"save_new_file", "Save with a new name"}, {"save_to_dir", "Export to folder"},
                           {"visit", "Visit homepage"}}};
  const webshell::MenuBar bar = build_menu_bar(maps);
  ASSERT_EQ(bar.submenus.size(), 2u);
  const auto& application = bar.submenus[0];
  EXPECT_EQ(application.title, "Tavu");
  ASSERT_EQ(application.items.size(), 2u);
  EXPECT_EQ(application.items[0].kind, webshell::MenuItem::Kind::About);
  EXPECT_EQ(application.items[1].kind, webshell::MenuItem::Kind::Quit);
  const auto& about = application.items[0].about.value();
  EXPECT_EQ(about.name, "tavu");
  EXPECT_EQ(about.version, "1.1.0");
  EXPECT_EQ(about.website_label, "Visit homepage");
  // The credits repeat the website.
  EXPECT_EQ(about.credits, about.website);

  const auto& file = bar.submenus[1];
  EXPECT_EQ(file.title, "File");
  std::vector<std::string> ids;
  std::vector<std::string> texts;
  for (const auto& item : file.items) {
    EXPECT_EQ(item.kind, webshell::MenuItem::Kind::Plain);
    EXPECT_TRUE(item.enabled);
    ids.push_back(item.id);
    texts.push_back(item.text);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"open", "open_dir", "save", "save_new_file", "save_to_dir"}));
  EXPECT_EQ(texts, (std::vector<std::string>{"Open...", "Open folder...", "Save", "Save with a new name",
                                             "Export to folder"}));

  // With no maps every text falls back to its key, and the id is the same key.
  const webshell::MenuBar untranslated = build_menu_bar({});
  EXPECT_EQ(untranslated.submenus[1].title, "file");
  EXPECT_EQ(untranslated.submenus[1].items[1].text, "open_dir");
  EXPECT_EQ(untranslated.submenus[1].items[1].id, "open_dir");
}

TEST(CloseRule, AsksWithoutSettingsOrWhenTheSettingsSaySo) {
  // Confirmation is wanted with no settings and with default-constructed options; only a false
  // flag turns it off.
  EXPECT_TRUE(confirm_on_close_setting(std::nullopt));
  AppOptions options;
  EXPECT_TRUE(confirm_on_close_setting(options));
  options.confirm_on_close = false;
  EXPECT_FALSE(confirm_on_close_setting(options));
}

TEST(OpenDocuments, OnlyLocalFileUrlsBecomePaths) {
  // Percent escapes are decoded, while the https URL and the unparsable entry are dropped.
  EXPECT_EQ(local_paths_of({"file:///tmp/a%20b.png", "https://example.org/x.png", "file:///tmp/c.png", "nonsense"}),
            (std::vector<fs::path>{"/tmp/a b.png", "/tmp/c.png"}));
  EXPECT_TRUE(local_paths_of({"mailto:a@b"}).empty());
}

}  // namespace
}  // namespace tavu
