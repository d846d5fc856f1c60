// Text forms every module shows the same way: UTF-8 checking and lossy repair of raw bytes, the shortest
// decimal form of a float, and quoting for debug and error texts.
#pragma once

#include <string>
#include <string_view>

namespace tavu_shared {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// Every maximal invalid subsequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// The shortest decimal text that reads back to `value`: whole numbers end in ".0" ("1.0", "-0.0"), and an
// exponent appears only from 1e16 up and below 1e-5 ("1e22", "1.25e-7"). Non-finite values give "NaN",
// "inf" and "-inf".
[[nodiscard]] std::string shortest_float_text(double value);

// The text (lossy UTF-8) in double quotes for debug forms and error texts: quotation mark, backslash, \n,
// \r, \t and \0 escaped by name, other control characters (C0, DEL and C1) as \u{hex}: "a\"b\u{1}".
[[nodiscard]] std::string debug_quote(std::string_view text);

}  // namespace tavu_shared
