// The one JSON writer: answers, event payloads and store keys in compact form (their bytes are compared and
// hashed, so the escaping and number forms are fixed), and the settings file in its indented layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavu_shared::json {

// A JSON string: quotation mark and backslash escaped, \b \t \n \f \r for those controls, \u00xx (lower-case
// hex) for the other characters below U+0020, everything else (including "/", U+007F and non-ASCII) as is.
void append_json_string(std::string& out, std::string_view text);

// Writes one JSON document value by value. Compact puts nothing between tokens; Indented puts each member
// or element on a line of its own, two spaces per level, ": " after keys, empty arrays and objects as []
// and {}, and no line break after the last bracket. Callers keep the nesting balanced and give every
// object member a key.
class Writer {
 public:
  enum class Layout : std::uint8_t { Compact, Indented };

  explicit Writer(Layout layout = Layout::Compact) : indented_(layout == Layout::Indented) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);

  void string(std::string_view text);
  void null();
  void boolean(bool value);
  void optional_bool(std::optional<bool> value);
  void unsigned_number(std::uint64_t value);
  // The shortest form that reads back, with ".0" on whole numbers; JSON has no form for NaN and the
  // infinities, so they are written as null.
  void float_number(double value);

  // The document so far; the writer is empty afterwards.
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void newline();
  void element_prefix();
  void value_prefix();

  bool indented_;
  bool after_key_ = false;
  std::vector<bool> first_;  // per open bracket: nothing written inside yet
  std::string out_;
};

// A compact document of one value that has a `write(Writer&, value)` overload.
template <typename T>
[[nodiscard]] std::string write_compact(const T& value) {
  Writer writer;
  write(writer, value);
  return writer.take();
}

}  // namespace tavu_shared::json
