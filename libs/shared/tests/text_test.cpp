// The text forms every module shares: lossy UTF-8, the shortest float and debug quoting.
#include "tavu_shared/text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace tavu_shared {
namespace {

TEST(TextHelpers, LossyUtf8ReplacesMaximalInvalidParts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain/é", "plain/é"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},              // a truncated three-byte sequence is one replacement
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: every byte replaced
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [input, output] : cases) {
    EXPECT_EQ(lossy_utf8(input), output);
    EXPECT_EQ(is_valid_utf8(input), input == output);
  }
}

TEST(TextHelpers, ShortestFloatText) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},   {2.0, "2.0"},       {0.5, "0.5"},   {0.1, "0.1"},         {1.25e-7, "1.25e-7"},
      {1e22, "1e22"}, {123456.0, "123456.0"}, {-3.5, "-3.5"}, {0.0, "0.0"},     {0.0001, "0.0001"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-0.0, "-0.0"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1e-5, "0.00001"}, {1.2e-6, "1.2e-6"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(shortest_float_text(value), text) << value;
}

// Debug forms of paths, store ids and library messages: the text is made valid UTF-8 first, then every
// character that would not print is escaped.
TEST(TextHelpers, DebugQuoteEscapesWhatDoesNotPrint) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain/é", R"("plain/é")"},
      {"a\"b\\c\nd\re\tf", R"("a\"b\\c\nd\re\tf")"},
      {std::string_view("\0\x01\x1f\x7f", 4), R"("\0\u{1}\u{1f}\u{7f}")"},
      {"c1 \xC2\x85 nbsp \xC2\xA0", "\"c1 \\u{85} nbsp \xC2\xA0\""},
      {"bad \xff", "\"bad \xEF\xBF\xBD\""},
      {"", R"("")"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(debug_quote(input), output);
}

}  // namespace
}  // namespace tavu_shared
