/*
 * Builds JSON text into one string as calls arrive. The Writer keeps a stack with one flag per
 * open array or object, true until that container holds its first element, and a flag saying a key
 * was just written. Each key or value first runs the prefix step, which adds the comma and, in the
 * indented layout, a newline with two spaces per open level; a value right after its key skips
 * that step. Callers must pair opens with closes and write a key before each object value.
 */
#include "tavu_shared/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <iterator>

#include "tavu_shared/text.hpp"

namespace tavu_shared::json {

// Only the quote, the backslash and bytes below 0x20 are escaped; bytes from 0x7F up pass
// unchanged, so DEL and UTF-8 text such as é stay as they are.
void append_json_string(std::string& out, std::string_view text) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHexDigits[byte >> 4];
          out += kHexDigits[byte & 0xFu];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void Writer::key(std::string_view name) {
  element_prefix();
  append_json_string(out_, name);
  // The space after the colon appears only when indented, matching the usual two-space dump
  // layout.
  out_ += indented_ ? ": " : ":";
  // Makes the value that follows skip its comma and newline.
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  value_prefix();
  append_json_string(out_, text);
}

void Writer::null() {
  value_prefix();
  out_ += "null";
}

void Writer::boolean(bool value) {
  value_prefix();
  out_ += value ? "true" : "false";
}

void Writer::optional_bool(std::optional<bool> value) {
  if (value) {
    boolean(*value);
  } else {
    null();
  }
}

void Writer::unsigned_number(std::uint64_t value) {
  value_prefix();
  char digits[24];
  const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), value);
  (void)ec;  // 24 characters hold every 64-bit value
  out_.append(digits, end);
}

void Writer::float_number(double value) {
  // JSON has no NaN or infinity, so these are written as null.
  if (!std::isfinite(value)) return null();
  value_prefix();
  out_ += shortest_float_text(value);
}

void Writer::open(char bracket) {
  value_prefix();
  out_ += bracket;
  first_.push_back(true);
}

void Writer::close(char bracket) {
  // An empty container closes on its own line, giving {} and [].
  const bool empty = first_.back();
  first_.pop_back();
  // Runs after the pop, so the closing bracket lines up with the line that opened it.
  if (indented_ && !empty) newline();
  out_ += bracket;
}

void Writer::newline() {
  out_ += '\n';
  out_.append(2 * first_.size(), ' ');
}

// Separator and indentation before an array element or an object key.
void Writer::element_prefix() {
  // A value at top level has no container, so it takes no separator.
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  if (indented_) newline();
}

void Writer::value_prefix() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  element_prefix();
}

}  // namespace tavu_shared::json
