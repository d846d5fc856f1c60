// JSON forms of the image records and of the settings, the settings file, and the text helpers they use.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "support.hpp"
#include "tavu/commands/records.hpp"
#include "tavu/config.hpp"
#include "tavu/utils.hpp"

namespace tavu {
namespace {

using nlohmann::json;
using test::TempDir;

template <typename T>
std::string error_of(const Result<T>& result) {
  return result.ok() ? std::string("<ok>") : result.error().message();
}

// Each input is read and, on success, written back. The result must equal the second string, or
// the error message on failure. The written form always holds file, format, resolution and turned
// in that order. It fills resolution with null and turned with false when absent or null, and
// drops unknown keys such as "extra".
TEST(ImageRecords, ImageObjectReadsAndWritesBack) {
  struct Case {
    const char* input;
    const char* written_or_error;
  };
  const Case cases[] = {
      {R"({"file":{"id":"a.png","size":3,"name":"/x/a.png"},"format":"PNG"})",
       R"({"file":{"id":"a.png","size":3,"name":"/x/a.png"},"format":"PNG","resolution":null,"turned":false})"},
      {R"({"file":{"id":"a.png","size":3,"name":"n"},"format":"QOI","resolution":null,"extra":[1,{}]})",
       R"({"file":{"id":"a.png","size":3,"name":"n"},"format":"QOI","resolution":null,"turned":false})"},
      {R"({"resolution":{"height":2,"width":1},"format":"JXL","file":{"name":"n","size":0,"id":"i"}})",
       R"({"file":{"id":"i","size":0,"name":"n"},"format":"JXL","resolution":{"width":1,"height":2},"turned":false})"},
      {R"({"file":{"id":"a.png","size":3,"name":"n"},"format":"PNG","turned":true})",
       R"({"file":{"id":"a.png","size":3,"name":"n"},"format":"PNG","resolution":null,"turned":true})"},
      {R"({"file":{"id":"a.png","size":3,"name":"n"},"format":"PNG","turned":null})",
       R"({"file":{"id":"a.png","size":3,"name":"n"},"format":"PNG","resolution":null,"turned":false})"},
      {R"({"file":{"id":"a","size":3,"name":"n"},"format":"PNG","turned":6})", "invalid type: integer `6`, expected a boolean"},
      {R"({"file":{"id":"a","size":3,"name":"n"}})", "missing field `format`"},
      {R"({"file":{"id":"a","size":3,"name":"n"},"format":"png"})",
       "unknown variant `png`, expected one of `PNG`, `JPEG`, `GIF`, `WEBP`, `PNM`, `TIFF`, `TGA`, `DDS`, `BMP`, "
       "`ICO`, `HDR`, `OPENEXR`, `FARBFELD`, `AVIF`, `QOI`, `HEIC`, `JXL`"},
      {R"({"file":{"id":"a","size":-1,"name":"n"},"format":"PNG"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"file":{"id":"a"},"format":"PNG"})", "missing field `size`"},
      {R"({"file":null,"format":"PNG"})", "invalid type: null, expected struct FileObject"},
      {R"("image")", "invalid type: string \"image\", expected struct ImageObject"},
      {R"({"file":{"id":"a","size":1,"name":"n"},"format":"PNG","resolution":{"width":4294967296,"height":1}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"file":{"id":"a","size":1.0,"name":"n"},"format":"PNG"})",
       "invalid type: floating point `1.0`, expected u64"},
  };
  for (const auto& c : cases) {
    // read_image_object takes a parsed value, so input key order does not matter: the third case
    // is written with width before height though the input had height first.
    const auto image = read_image_object(json::parse(c.input));
    // Failure messages are compared whole. A size of -1 is refused as not u64, a width of
    // 4294967296 overflows u32, and 1.0 is refused as a float although it is integral.
    const std::string got = image.ok() ? write_image_object(*image) : image.error().message();
    EXPECT_EQ(got, c.written_or_error) << c.input;
  }
}

TEST(ImageRecords, CompactEscapingAndAnswer) {
  // Fields are id, size and name. The name mixes a quote, a newline, a non-ASCII letter, 0x01 and
  // 0x7f to test escaping.
  const FileObject file{"thumb/x.webp", 7, "/tmp/a\"b\nc/é\x01\x7f.png"};
  EXPECT_EQ(write_file_object(file),
            "{\"id\":\"thumb/x.webp\",\"size\":7,\"name\":\"/tmp/a\\\"b\\nc/é\\u0001\x7f.png\"}");
  // The answer is the input resolution followed by the image, and the image's turned is written as
  // false.
  const OptimizeAnswer answer{{10, 20}, {file, ImageFormat::WebP, ImageResolution{5, 6}}};
  EXPECT_EQ(write_optimize_answer(answer),
            "{\"inputResolution\":{\"width\":10,\"height\":20},\"image\":{\"file\":" + write_file_object(file) +
                ",\"format\":\"WEBP\",\"resolution\":{\"width\":5,\"height\":6},\"turned\":false}}");
}

TEST(ImageRecords, DebugTextNamesVariantsAndAbsence) {
  const ImageObject image{{"a.png", 1, "q\"uote"}, ImageFormat::OpenExr, std::nullopt};
  const std::string text = debug_image_objects(std::vector<ImageObject>{image, image});
  // Debug text names the format variant (OpenExr), writes an absent resolution as None and quotes
  // strings with the inner quote escaped. A list is bracketed with ", " between items.
  EXPECT_EQ(text,
            "[ImageObject { file: FileObject { id: \"a.png\", size: 1, name: \"q\\\"uote\" }, format: OpenExr, "
            "resolution: None, turned: false }, " +
                debug_image_object(image) + "]");
}

// ---- Settings ---------------------------------------------------------------------------------------------

TEST(Settings, TextReaderDefaultsAndForms) {
  // Every case that reads must give exactly this default record, so those texts may leave no field
  // changed.
  const AppOptions defaults;
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // Any array reads, even an empty one, and unknown keys are skipped whatever they hold. Null is
  // refused for a field that is not optional, and variant names are case-sensitive. Duplicate
  // keys, trailing content, a leading byte-order mark, empty text and a seven-element array all
  // fail.
  const Case cases[] = {
      {"{}", nullptr},
      {"[]", nullptr},
      {" \t\r\n{} \n", nullptr},
      {R"({"unknownKey":{"deep":[1,2,{"x":null}]}})", nullptr},
      {R"({"skipSaveMinRatio":null})", "invalid type: null, expected f64"},
      {R"({"appTheme":"Dark"})", "unknown variant `Dark`, expected one of `light`, `dark`, `system`"},
      {R"({"skipSaveType":"none"})", "unknown variant `none`, expected one of `NONE`, `SAME_FORMAT`, `ALL`"},
      {R"({"confirmOnClose":null})", "invalid type: null, expected a boolean"},
      {R"({"globalDefaultOptions":[{"inputFormats":[]}]})", "missing field `options`"},
      {R"({"globalDefaultOptions":[{"options":{}}]})", "missing field `inputFormats`"},
      {R"({"globalDefaultOptions":[{"inputFormats":["PNG","BMPX"],"options":{}}]})", "unknown variant"},
      {R"({"globalDefaultOptions":[{"inputFormats":[],"options":{"quality":1,"quality":2}}]})",
       "duplicate field `quality`"},
      {R"({"appTheme":"dark","appTheme":"dark"})", "duplicate field `appTheme`"},
      {"{} {}", "syntax error"},
      {"{} x", "syntax error"},
      {"[1,2,3,4,5,6,7]", "invalid"},
      {"\xEF\xBB\xBF{}", "expected value"},
      {"", "syntax error"},
  };
  for (const auto& c : cases) {
    const auto options = read_app_options_text(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(options.ok()) << c.text << ": " << options.error().message();
      EXPECT_EQ(*options, defaults) << c.text;
    } else {
      ASSERT_FALSE(options.ok()) << c.text;
      // Errors are matched by substring, so only the given part must appear, e.g. "unknown
      // variant" for BMPX.
      EXPECT_NE(options.error().message().find(c.error), std::string::npos)
          << c.text << " gave " << options.error().message();
    }
  }
}

TEST(Settings, ValuesReadAndWriteBack) {
  // The array form fills fields by position: skipSaveType, then skipSaveMinRatio. The fields after
  // those keep their defaults, a light theme and confirmOnClose true.
  const auto array_form = read_app_options_text(R"(["ALL", 0.5])");
  ASSERT_TRUE(array_form.ok());
  EXPECT_EQ(array_form->skip_save_type, SkipSaveType::All);
  EXPECT_EQ(array_form->skip_save_min_ratio, 0.5);
  EXPECT_EQ(array_form->app_theme, AppTheme::Light);
  EXPECT_TRUE(array_form->confirm_on_close);

  // appTheme is given as a one-key object naming the variant. The second default-option entry is
  // in array form: input formats, output format, options.
  const auto options = read_app_options_text(R"({
    "confirmOnClose": false, "skipSaveMinRatio": 2, "appTheme": {"dark": null}, "newFileNameSuffix": "-min\"",
    "globalDefaultOptions": [
      {"inputFormats": ["PNG", "JPEG"], "outputFormat": null, "options": {"resize": {"width": 1, "height": 2, "type": "EXACT"}}},
      [[], "WEBP", {"quality": 70, "lossless": true}]
    ]})");
  ASSERT_TRUE(options.ok()) << options.error().message();
  EXPECT_EQ(options->app_theme, AppTheme::Dark);
  ASSERT_EQ(options->global_default_options.size(), 2u);
  // An outputFormat of null reads as an empty optional.
  EXPECT_FALSE(options->global_default_options[0].output_format);
  EXPECT_EQ(options->global_default_options[1].output_format, ImageFormat::WebP);

  // The written form has a fixed key order with appTheme and confirmOnClose last, and uses
  // two-space indents. The integral ratio is written as 2.0, and the theme as a plain string.
  // Every option key is present: quality absent in the input comes out as 85, the others as null.
  const std::string expected = R"({
  "skipSaveType": "NONE",
  "skipSaveMinRatio": 2.0,
  "newFileNameSuffix": "-min\"",
  "globalDefaultOptions": [
    {
      "inputFormats": [
        "PNG",
        "JPEG"
      ],
      "outputFormat": null,
      "options": {
        "indexed": null,
        "quality": 85,
        "lossless": null,
        "preserve_metadata": null,
        "resize": {
          "width": 1,
          "height": 2,
          "type": "EXACT"
        },
        "speed": null,
        "fastest": null
      }
    },
    {
      "inputFormats": [],
      "outputFormat": "WEBP",
      "options": {
        "indexed": null,
        "quality": 70,
        "lossless": true,
        "preserve_metadata": null,
        "resize": null,
        "speed": null,
        "fastest": null
      }
    }
  ],
  "appTheme": "dark",
  "confirmOnClose": false
})";
  const std::string indented = write_app_options_indented(*options);
  EXPECT_EQ(indented, expected);
  // An independent writer lays the same document out identically.
  EXPECT_EQ(nlohmann::ordered_json::parse(indented).dump(2), expected);
  const std::string compact = write_app_options_compact(*options);
  // The compact form is the same document with no whitespace at all.
  EXPECT_EQ(compact, nlohmann::ordered_json::parse(indented).dump());
  // Both forms read back to the same record, from text and from a parsed value.
  EXPECT_EQ(*read_app_options_text(indented), *options);
  EXPECT_EQ(*read_app_options(json::parse(compact)), *options);
}

TEST(SettingsFile, WritesThroughTemporaryAndReadsBack) {
  TempDir dir;
  const auto path = dir / "config/deeper/options.json";
  // The temporary sits beside the target, with ".tmp" added to its full name.
  EXPECT_EQ(settings_temporary_path(path), dir / "config/deeper/options.json.tmp");
  AppOptions options;
  options.new_file_name_suffix = "-small";
  // The missing "config/deeper" folders are created by the write itself.
  ASSERT_TRUE(write_settings_file(path, options).ok());
  // After a successful write no temporary remains, and the file holds the indented form.
  EXPECT_FALSE(std::filesystem::exists(settings_temporary_path(path)));
  EXPECT_EQ(test::read_file(path), write_app_options_indented(options));
  EXPECT_EQ(read_settings_file(path), options);

  // Reading at start: anything wrong leaves the settings absent.
  const std::pair<const char*, std::string_view> bad[] = {
      {"trailing", "{}\n{}"}, {"not json", "hello"}, {"bad value", R"({"appTheme":"Dark"})"},
      {"not utf-8", "{\"newFileNameSuffix\":\"\xff\"}"},
  };
  // Trailing text, non-JSON, a bad variant or invalid UTF-8 all give an empty optional rather than
  // an error, and so does a missing file.
  for (const auto& [what, text] : bad) {
    test::write_file(path, text);
    EXPECT_FALSE(read_settings_file(path)) << what;
  }
  EXPECT_FALSE(read_settings_file(dir / "missing.json"));

  Guarded<AppConfig> config;
  // load_app_config records the path even when the file is missing, leaving app_options empty.
  load_app_config(config, dir / "missing.json");
  EXPECT_EQ(config.lock()->options_path, dir / "missing.json");
  EXPECT_FALSE(config.lock()->app_options);
}

TEST(SettingsFile, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  // A parent that is a file cannot be created: the error is the one mkdir gives.
  test::write_file(dir / "blocker", "x");
  // Under a regular file, a direct parent fails with EEXIST's text. One level deeper it fails with
  // ENOTDIR's text.
  const std::pair<const char*, const char*> blocked[] = {
      {"blocker/options.json", "File exists (os error 17)"},
      {"blocker/deeper/options.json", "Not a directory (os error 20)"},
  };
  for (const auto& [path, text] : blocked) {
    const auto failed = write_settings_file(dir / path, AppOptions{});
    ASSERT_FALSE(failed.ok()) << path;
    EXPECT_EQ(failed.error().message(), text) << path;
  }

  // A rename over a non-empty folder fails after the temporary file was written.
  std::filesystem::create_directories(dir / "options.json/inside");
  // The rename onto the folder fails. The written temporary is left behind and the folder in the
  // way keeps its contents.
  const auto rename_failed = write_settings_file(dir / "options.json", AppOptions{});
  ASSERT_FALSE(rename_failed.ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "options.json.tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "options.json/inside"));
}

// NaN and ±infinity have no JSON form, so the write fails before touching anything.
TEST(SettingsFile, NonFiniteValuesAreRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const auto path = dir / "options.json";
  ASSERT_TRUE(write_settings_file(path, AppOptions{}).ok());
  const std::string before = test::read_file(path);
  for (const double value : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    AppOptions options;
    options.skip_save_min_ratio = value;
    EXPECT_FALSE(write_settings_file(path, options).ok()) << value;
    // The earlier file is unchanged and no temporary was created.
    EXPECT_EQ(test::read_file(path), before) << value;
    EXPECT_FALSE(std::filesystem::exists(settings_temporary_path(path)));
  }
  // The file from the first write still reads.
  EXPECT_TRUE(read_settings_file(path));
}

TEST(SettingsFile, ALinkAtTheTemporaryNameIsNeitherFollowedNorRenamedIntoPlace) {
  TempDir dir;
  const auto path = dir / "options.json";
  test::write_file(dir / "elsewhere", "untouched");
  // A symlink planted at the temporary name points at a file that must stay "untouched".
  std::filesystem::create_symlink(dir / "elsewhere", settings_temporary_path(path));
  AppOptions options;
  options.new_file_name_suffix = "-x";
  // The write neither writes through the link nor renames the link into place: the final file is a
  // regular file with the new settings.
  ASSERT_TRUE(write_settings_file(path, options).ok());
  EXPECT_EQ(test::read_file(dir / "elsewhere"), "untouched");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(read_settings_file(path), options);
}

// ---- Text helpers -----------------------------------------------------------------------------------------

TEST(TextHelpers, OsErrorText) { EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)"); }

TEST(TextHelpers, FileNameTerms) {
  // final_name gives the last component, ignoring a trailing slash or ".", and nothing for "/" or
  // a name ending in "..".
  EXPECT_EQ(final_name("/a/b.png"), "b.png");
  EXPECT_EQ(final_name("/a/b/"), "b");
  EXPECT_EQ(final_name("/a/b/."), "b");
  EXPECT_EQ(final_name("/"), std::nullopt);
  EXPECT_EQ(final_name("a/.."), std::nullopt);
  // The extension is the text after the last dot. There is none for a name whose only dot is
  // leading, or with no dot at all, and it is empty for a trailing dot.
  EXPECT_EQ(name_extension("my.photo.jpg"), "jpg");
  EXPECT_EQ(name_extension(".png"), std::nullopt);
  EXPECT_EQ(name_extension("README"), std::nullopt);
  EXPECT_EQ(name_extension("a."), "");
  // The stem drops only the last extension, including an empty one.
  EXPECT_EQ(name_stem("my.photo.jpg"), "my.photo");
  EXPECT_EQ(name_stem("a."), "a");
  // replace_extension swaps the last extension whatever its case and appends one where none
  // exists, while "/" stays unchanged.
  EXPECT_EQ(replace_extension("/x/photo.JPEG", "png"), "/x/photo.png");
  EXPECT_EQ(replace_extension("/x/photo", "png"), "/x/photo.png");
  EXPECT_EQ(replace_extension("/", "png"), "/");
}

}  // namespace
}  // namespace tavu
