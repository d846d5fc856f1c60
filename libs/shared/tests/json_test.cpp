// The JSON forms of the shared types: compact writing byte for byte, and reading argument values with the
// exact error texts the page and the logs show.
#include "tavu_shared/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavu_shared::json {
namespace {

using types::ImageFormat;
using types::OptimizeOptions;
using types::ResizeOptions;
using types::ResizeType;
using types::Size;

// Reads `text` as the window shell would hand it over (already parsed) and returns the written form of
// what was read, or the error text.
template <typename Read, typename Write>
std::string read_then_write(const std::string& text, Read read, Write write) {
  // parse throws on malformed text, so every input in these tables must be well-formed JSON.
  const auto result = read(nlohmann::json::parse(text));
  // The prefix lets one string compare success and failure in the same table.
  if (!result.ok()) return "error: " + result.error().full_text();
  return write(result.value());
}

// The written form shows the defaults the reader filled in for absent keys.
std::string options_round_trip(const std::string& text) {
  return read_then_write(text, read_optimize_options, write_optimize_options);
}

TEST(JsonString, EscapesExactly) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // DEL (0x7f) and the bytes of é pass unescaped here, unlike in debug_quote, which escapes DEL.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"line\nbreak", R"("line\nbreak")"},
      {std::string("\b\t\n\f\r", 5), R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"/path/é\x7f", "\"/path/é\x7f\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string out;
    // append_json_string appends, so each case starts from an empty string.
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.expected);
  }
}

// The settings file's layout, with an independent writer as the reference: nesting, empty containers, and
// floats in their shortest form (none for NaN, which JSON lacks).
TEST(JsonWriter, CompactAndIndentedLayouts) {
  // Builds the same document under either layout, covering nested, empty and float-valued
  // containers.
  const auto document = [](Writer::Layout layout) {
    Writer w(layout);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.unsigned_number(1);
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.float_number(0.5);
    w.end_array();
    w.key("b");
    w.begin_object();
    w.key("c");
    // An absent optional writes null.
    w.optional_bool(std::nullopt);
    w.key("d");
    // NaN has no JSON form and is written as null.
    w.float_number(std::numeric_limits<double>::quiet_NaN());
    w.key("e");
    // A whole float keeps ".0", so it reads back as a float, not an integer.
    w.float_number(2.0);
    w.end_object();
    w.end_object();
    return w.take();
  };
  const std::string compact = document(Writer::Layout::Compact);
  EXPECT_EQ(compact, R"({"a":[1,{},[],0.5],"b":{"c":null,"d":null,"e":2.0}})");
  // ordered_json keeps the key order, and dump(2) gives the two-space layout that the indented
  // Writer must match byte for byte.
  EXPECT_EQ(document(Writer::Layout::Indented), nlohmann::ordered_json::parse(compact).dump(2));
}

TEST(OptimizeOptionsJson, ReadAndWriteBack) {
  struct Case {
    std::string input;
    std::string expected;  // the written form, or "error: " and the reader's text
  };
  // Each input is read and written back; the expected text is the written form or the error.
  const Case cases[] = {
      {"{}", R"({"indexed":null,"quality":85,"lossless":null,"preserve_metadata":null,"resize":null,"speed":null,"fastest":null})"},
      {R"({"indexed":true,"quality":0,"lossless":false,"preserve_metadata":true,"resize":{"width":100,"height":0,"type":"EXACT"},"speed":5,"fastest":false})",
       R"({"indexed":true,"quality":0,"lossless":false,"preserve_metadata":true,"resize":{"width":100,"height":0,"type":"EXACT"},"speed":5,"fastest":false})"},
      // Values above 100 are kept as given; only the pipeline caps them.
      {R"({"quality":255})", R"({"indexed":null,"quality":255,"lossless":null,"preserve_metadata":null,"resize":null,"speed":null,"fastest":null})"},
      // Null means absent for every optional key; unknown keys are ignored whatever they hold.
      {R"({"indexed":null,"lossless":null,"preserve_metadata":null,"resize":null,"speed":null,"fastest":null})",
       R"({"indexed":null,"quality":85,"lossless":null,"preserve_metadata":null,"resize":null,"speed":null,"fastest":null})"},
      {R"({"speed":5,"other":[1,{"x":null}],"Quality":"loud"})",
       R"({"indexed":null,"quality":85,"lossless":null,"preserve_metadata":null,"resize":null,"speed":5,"fastest":null})"},
      {R"({"resize":{"width":1,"height":2,"type":"DOWNSIZE_COVER","extra":true}})",
       R"({"indexed":null,"quality":85,"lossless":null,"preserve_metadata":null,"resize":{"width":1,"height":2,"type":"DOWNSIZE_COVER"},"speed":null,"fastest":null})"},
      {R"({"quality":null})", "error: invalid type: null, expected u8"},
      {R"({"quality":300})", "error: invalid value: integer `300`, expected u8"},
      {R"({"quality":-1})", "error: invalid value: integer `-1`, expected u8"},
      {R"({"quality":85.0})", "error: invalid type: floating point `85.0`, expected u8"},
      {R"({"quality":8.5e1})", "error: invalid type: floating point `85.0`, expected u8"},
      {R"({"quality":"85"})", "error: invalid type: string \"85\", expected u8"},
      {R"({"quality":true})", "error: invalid type: boolean `true`, expected u8"},
      {R"({"speed":256})", "error: invalid value: integer `256`, expected u8"},
      {R"({"speed":[]})", "error: invalid type: sequence, expected u8"},
      {R"({"indexed":1})", "error: invalid type: integer `1`, expected a boolean"},
      {R"({"fastest":"true"})", "error: invalid type: string \"true\", expected a boolean"},
      {R"({"resize":{"width":100,"height":0}})", "error: missing field `type`"},
      {R"({"resize":{}})", "error: missing field `width`"},
      {R"({"resize":{"type":"EXACT","height":1}})", "error: missing field `width`"},
      {R"({"resize":{"width":4294967296,"height":0,"type":"EXACT"}})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"resize":{"width":1,"height":1,"type":"exact"}})",
       "error: unknown variant `exact`, expected one of `EXACT`, `DOWNSIZE_CONTAIN`, `DOWNSIZE_COVER`"},
      {R"({"resize":{"width":1,"height":1,"type":1}})", "error: invalid type: integer `1`, expected a string"},
      {R"({"resize":"big"})", "error: invalid type: string \"big\", expected struct ResizeOptions"},
      {R"({"resize":true})", "error: invalid type: boolean `true`, expected struct ResizeOptions"},
      {"null", "error: invalid type: null, expected struct OptimizeOptions"},
      {"85", "error: invalid type: integer `85`, expected struct OptimizeOptions"},
      {R"("x")", "error: invalid type: string \"x\", expected struct OptimizeOptions"},
  };
  // Streaming the input names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(options_round_trip(c.input), c.expected) << c.input;
}

TEST(OptimizeOptionsJson, ReadsFieldsIntoTheRecord) {
  // Checks the record itself rather than its written form: keys left out stay empty optionals, and
  // width 0 in the resize means not given.
  const auto result = read_optimize_options(nlohmann::json::parse(
      R"({"indexed":false,"quality":100,"resize":{"width":0,"height":480,"type":"DOWNSIZE_CONTAIN"},"fastest":true})"));
  ASSERT_TRUE(result.ok()) << result.error().full_text();
  OptimizeOptions expected;
  expected.indexed = false;
  expected.quality = 100;
  expected.resize = ResizeOptions{0, 480, ResizeType::DownsizeContain};
  expected.fastest = true;
  EXPECT_EQ(result.value(), expected);
}

TEST(ImageFormatJson, NamesBothWays) {
  // Listed in enum order so each index pairs a name with the format at the same place in
  // kAllImageFormats.
  const std::vector<std::string> names = {"PNG", "JPEG", "GIF",  "WEBP",    "PNM",      "TIFF",
                                          "TGA", "DDS",  "BMP",  "ICO",     "HDR",      "OPENEXR",
                                          "FARBFELD", "AVIF", "QOI", "HEIC", "JXL"};
  // A format added without a name here fails this check rather than passing unchecked.
  ASSERT_EQ(names.size(), std::size(types::kAllImageFormats));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const ImageFormat format = types::kAllImageFormats[i];
    // The written form is a JSON string, so the quotes are part of it.
    EXPECT_EQ(write_image_format(format), "\"" + names[i] + "\"");
    const auto read = read_image_format(nlohmann::json(names[i]));
    ASSERT_TRUE(read.ok()) << names[i];
    EXPECT_EQ(read.value(), format);
  }
}

// Names match case-sensitively, so "png" fails, and the error lists every name in table order.
TEST(ImageFormatJson, RejectsOtherValues) {
  const std::string all = "`PNG`, `JPEG`, `GIF`, `WEBP`, `PNM`, `TIFF`, `TGA`, `DDS`, `BMP`, `ICO`, `HDR`, "
                          "`OPENEXR`, `FARBFELD`, `AVIF`, `QOI`, `HEIC`, `JXL`";
  struct Case {
    std::string input;
    std::string expected;
  };
  // Non-string values fail on their kind before any name is compared.
  const Case cases[] = {
      {R"("png")", "unknown variant `png`, expected one of " + all},
      {R"("")", "unknown variant ``, expected one of " + all},
      {R"("HEIF")", "unknown variant `HEIF`, expected one of " + all},
      {"null", "invalid type: null, expected a string"},
      {"1", "invalid type: integer `1`, expected a string"},
      {R"({"PNG":null})", "invalid type: map, expected a string"},
      {R"(["PNG"])", "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    const auto result = read_image_format(nlohmann::json::parse(c.input));
    ASSERT_FALSE(result.ok()) << c.input;
    EXPECT_EQ(result.error().message(), c.expected) << c.input;
  }
}

// A size reads from an object, whose extra keys are ignored, or from a pair [width, height]; it is
// always written as an object.
TEST(SizeJson, ObjectOrPair) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"width":4000,"height":3000})", R"({"width":4000,"height":3000})"},
      {R"({"height":3,"width":4,"depth":"x"})", R"({"width":4,"height":3})"},
      {"[640,480]", R"({"width":640,"height":480})"},
      {R"({"width":0,"height":4294967295})", R"({"width":0,"height":4294967295})"},
      {R"({"height":3})", "error: missing field `width`"},
      {R"({"width":3})", "error: missing field `height`"},
      {"{}", "error: missing field `width`"},
      {"[640]", "error: invalid length 1, expected struct Size with 2 elements"},
      {"[1,2,3]", "error: invalid length 3, expected fewer elements in array"},
      {R"({"width":"abc","height":1})", "error: invalid type: string \"abc\", expected u32"},
      {R"({"width":1.5,"height":1})", "error: invalid type: floating point `1.5`, expected u32"},
      {R"({"width":-4,"height":1})", "error: invalid value: integer `-4`, expected u32"},
      {R"({"width":1,"height":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {"null", "error: invalid type: null, expected struct Size"},
      {R"("4x3")", "error: invalid type: string \"4x3\", expected struct Size"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_then_write(c.input, read_size, write_size), c.expected) << c.input;
}

TEST(ResizeJson, OptionalRecordAndType) {
  // A null resize reads as no resize, not as an error.
  EXPECT_EQ(read_resize_options(nlohmann::json(nullptr)).value(), std::nullopt);
  const auto resize = read_resize_options(nlohmann::json::parse(R"({"width":1,"height":2,"type":"DOWNSIZE_CONTAIN"})"));
  ASSERT_TRUE(resize.ok());
  EXPECT_EQ(resize.value(), (ResizeOptions{1, 2, ResizeType::DownsizeContain}));
  EXPECT_EQ(read_resize_type(nlohmann::json("DOWNSIZE_COVER")).value(), ResizeType::DownsizeCover);
  // The type reader takes only strings; null fails on its kind.
  EXPECT_EQ(read_resize_type(nlohmann::json(nullptr)).error().message(), "invalid type: null, expected a string");
}

// Error descriptions of values: strings are quoted with their special characters escaped, and numbers
// written with a fraction or exponent show in their shortest form.
TEST(ValueDescriptions, StringsAndFloats) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // 1e16 and up shows an exponent, as does anything below 1e-5; 18446744073709551616 is one above
  // the u64 range, so the parser keeps it as a float.
  const Case cases[] = {
      {R"("a\"b\\c\nd\te\u0001\u007f")", R"(string "a\"b\\c\nd\te\u{1}\u{7f}")"},
      {R"("é/ü")", R"(string "é/ü")"},
      {"0.1", "floating point `0.1`"},
      {"-2.5", "floating point `-2.5`"},
      {"1e16", "floating point `1e16`"},
      {"1234e13", "floating point `1.234e16`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"0.0001", "floating point `0.0001`"},
      {"0.00001", "floating point `0.00001`"},
      {"0.000001", "floating point `1e-6`"},
      {"0.0000012", "floating point `1.2e-6`"},
      {"-0.0", "floating point `-0.0`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
  };
  for (const auto& c : cases) {
    // read_bool serves as a probe: no input here is a boolean, so each error text carries the
    // reader's description of the value.
    const auto result = read_bool(ArgumentView(nlohmann::json::parse(c.input)));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "invalid type: " + c.expected + ", expected a boolean") << c.input;
  }
}

// A view over members in document order with repeated keys, as the settings-file reader gives: a known key
// read twice fails, an unknown one does not.
class PairsView {
 public:
  using Members = std::vector<std::pair<std::string, nlohmann::json>>;
  // Built either over a list of members, standing for an object, or over a single value.
  explicit PairsView(const Members* members) : members_(members) {}
  explicit PairsView(const nlohmann::json* value) : value_(value) {}

  // A set members_ pointer marks the object; any other view hands its reads to ArgumentView.
  [[nodiscard]] ValueKind kind() const { return members_ ? ValueKind::Object : ArgumentView(*value_).kind(); }
  [[nodiscard]] bool boolean() const { return ArgumentView(*value_).boolean(); }
  [[nodiscard]] std::uint64_t unsigned_integer() const { return ArgumentView(*value_).unsigned_integer(); }
  [[nodiscard]] std::int64_t negative_integer() const { return ArgumentView(*value_).negative_integer(); }
  [[nodiscard]] double floating() const { return ArgumentView(*value_).floating(); }
  [[nodiscard]] std::string_view string() const { return ArgumentView(*value_).string(); }
  // Arrays always read as empty here.
  [[nodiscard]] std::size_t size() const { return 0; }
  [[nodiscard]] PairsView element(std::size_t) const { return *this; }
  template <typename F>
  Status for_each_member(F&& on_member) const {
    // Members go to the callback in vector order, repeated keys included, each as a single-value
    // view.
    for (const auto& [key, value] : *members_) TAVU_TRY(on_member(key, PairsView(&value)));
    return kOk;
  }

 private:
  // Exactly one of the two pointers is set, depending on the constructor.
  const Members* members_ = nullptr;
  const nlohmann::json* value_ = nullptr;
};

TEST(RecordReading, RepeatedKeysInDocumentOrder) {
  // The second quality fails as a duplicate even though both values are valid.
  const PairsView::Members twice = {{"quality", 80}, {"speed", 1}, {"quality", 90}};
  const auto repeated = generic::read_optimize_options(PairsView(&twice));
  ASSERT_FALSE(repeated.ok());
  EXPECT_EQ(repeated.error().message(), "duplicate field `quality`");

  // An unknown key may repeat; it is skipped each time.
  const PairsView::Members unknown_twice = {{"x", 1}, {"quality", 90}, {"x", 2}};
  const auto read = generic::read_optimize_options(PairsView(&unknown_twice));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().quality, 90);

  // The first bad value in document order decides the error.
  const PairsView::Members two_errors = {{"speed", "fast"}, {"indexed", 1}};
  EXPECT_EQ(generic::read_optimize_options(PairsView(&two_errors)).error().message(),
            "invalid type: string \"fast\", expected u8");
}

}  // namespace
}  // namespace tavu_shared::json
