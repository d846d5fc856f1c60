// Builds into the page's module as well, so nothing here may rely on library parts its toolchain lacks
// (floating-point std::to_chars among them).
#include "tavu_shared/text.hpp"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace tavu_shared {
namespace {

// The length of the valid UTF-8 sequence at `at`, or the negated length of its longest invalid prefix
// (at least 1), which is replaced as one unit.
std::ptrdiff_t utf8_sequence(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= bytes.size()) return -static_cast<std::ptrdiff_t>(k);
    const unsigned next = byte(at + k);
    const unsigned min = k == 1 ? low : 0x80;
    const unsigned max = k == 1 ? high : 0xBF;
    if (next < min || next > max) return -static_cast<std::ptrdiff_t>(k);
  }
  return static_cast<std::ptrdiff_t>(length);
}

// The shortest decimal digits that read back to `value` (finite, positive), and the exponent of the first
// digit: value = d1.d2d3... x 10^exponent.
struct ShortestDecimal {
  std::string digits;
  int exponent = 0;
};

ShortestDecimal shortest_decimal(double value) {
  char buffer[64];
  for (int precision = 0; precision < 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*e", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  // buffer now holds "d.ddde[+-]xx" (or "de[+-]xx").
  ShortestDecimal result;
  const char* cursor = buffer;
  while (*cursor != 'e' && *cursor != '\0') {
    if (*cursor != '.') result.digits += *cursor;
    ++cursor;
  }
  if (*cursor == 'e') result.exponent = std::atoi(cursor + 1);
  while (result.digits.size() > 1 && result.digits.back() == '0') result.digits.pop_back();
  return result;
}

void append_hex_escape(std::string& out, unsigned code) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  out += "\\u{";
  char digits[8];
  std::size_t count = 0;
  do {
    digits[count++] = kHexDigits[code & 0xFu];
    code >>= 4;
  } while (code != 0);
  while (count > 0) out += digits[--count];
  out += '}';
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::ptrdiff_t length = utf8_sequence(bytes, i);
    if (length < 0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::ptrdiff_t length = utf8_sequence(bytes, i);
    if (length > 0) {
      text.append(bytes.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      text += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-length);
    }
  }
  return text;
}

std::string shortest_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  std::string text;
  if (value < 0) text += '-';
  const ShortestDecimal decimal = shortest_decimal(std::fabs(value));
  const auto length = static_cast<int>(decimal.digits.size());
  const int point = decimal.exponent + 1;  // digits before the decimal point
  if (point >= length && point <= 16) {
    text += decimal.digits;
    text.append(static_cast<std::size_t>(point - length), '0');
    text += ".0";
  } else if (point > 0 && point <= 16) {
    text.append(decimal.digits, 0, static_cast<std::size_t>(point));
    text += '.';
    text.append(decimal.digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-point), '0');
    text += decimal.digits;
  } else {
    text += decimal.digits.front();
    if (length > 1) {
      text += '.';
      text.append(decimal.digits, 1);
    }
    text += 'e';
    text += std::to_string(decimal.exponent);
  }
  return text;
}

std::string debug_quote(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  std::string out = "\"";
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          append_hex_escape(out, byte);
        } else if (byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
          // After a lead byte of 0xC2, a valid continuation at or below 0x9F is a C1 control (U+0080..U+009F).
          append_hex_escape(out, static_cast<unsigned char>(valid[i + 1]));
          ++i;
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tavu_shared
