// Compact JSON writing of the shared types, the error texts of the readers, and the nlohmann-backed view
// that the argument readers run on. Nothing here throws: the nlohmann accessors used are the non-throwing
// ones, so the same file builds into the page's module, which has exceptions turned off.
#include "tavu_shared/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace tavu_shared::json {
namespace {

constexpr std::array<std::string_view, 17> kImageFormatNames = {
    "PNG", "JPEG", "GIF", "WEBP", "PNM", "TIFF", "TGA", "DDS", "BMP",
    "ICO", "HDR", "OPENEXR", "FARBFELD", "AVIF", "QOI", "HEIC", "JXL",
};
static_assert(std::size(kImageFormatNames) == std::size(types::kAllImageFormats));

constexpr std::array<std::string_view, 3> kResizeTypeNames = {"EXACT", "DOWNSIZE_CONTAIN", "DOWNSIZE_COVER"};

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex_escape(std::string& out, unsigned code) {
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

// The shortest decimal digits that read back to `value` (finite, non-zero, positive), and the exponent of
// the first digit: value = 0.d1d2... x 10^(exponent + 1).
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

}  // namespace

// ---- Error texts ------------------------------------------------------------------------------------------

std::string describe_float(double value) {
  std::string text = "floating point `";
  if (std::isnan(value)) {
    text += "NaN";
  } else if (std::isinf(value)) {
    text += value < 0 ? "-inf" : "inf";
  } else if (value == 0.0) {
    text += std::signbit(value) ? "-0.0" : "0.0";
  } else {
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
  }
  text += '`';
  return text;
}

std::string describe_string(std::string_view value) {
  std::string text = "string \"";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    switch (byte) {
      case '"': text += "\\\""; break;
      case '\\': text += "\\\\"; break;
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      case '\t': text += "\\t"; break;
      case '\0': text += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          append_hex_escape(text, byte);
        } else if (byte == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
          // The C1 control characters U+0080..U+009F are not printable either.
          append_hex_escape(text, static_cast<unsigned char>(value[i + 1]));
          ++i;
        } else {
          text += static_cast<char>(byte);
        }
    }
  }
  text += '"';
  return text;
}

std::string describe_integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_negative(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

Error invalid_type(std::string_view found, std::string_view expected) {
  std::string text = "invalid type: ";
  text += found;
  text += ", expected ";
  text += expected;
  return Error(std::move(text));
}

Error invalid_value(std::string_view found, std::string_view expected) {
  std::string text = "invalid value: ";
  text += found;
  text += ", expected ";
  text += expected;
  return Error(std::move(text));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  std::string text = "invalid length " + std::to_string(length) + ", expected ";
  text += expected;
  return Error(std::move(text));
}

Error missing_field(std::string_view key) {
  std::string text = "missing field `";
  text += key;
  text += '`';
  return Error(std::move(text));
}

Error duplicate_field(std::string_view key) {
  std::string text = "duplicate field `";
  text += key;
  text += '`';
  return Error(std::move(text));
}

Error unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  std::string text = "unknown variant `";
  text += found;
  if (names.empty()) {
    text += "`, there are no variants";
    return Error(std::move(text));
  }
  text += names.size() == 1 ? "`, expected " : "`, expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += '`';
    text += names[i];
    text += '`';
  }
  return Error(std::move(text));
}

// ---- Names ------------------------------------------------------------------------------------------------

std::span<const std::string_view> image_format_names() { return kImageFormatNames; }

std::span<const std::string_view> resize_type_names() { return kResizeTypeNames; }

std::string_view image_format_name(types::ImageFormat format) {
  return kImageFormatNames.at(static_cast<std::size_t>(format) - 1);
}

std::string_view resize_type_name(types::ResizeType type) {
  return kResizeTypeNames.at(static_cast<std::size_t>(type));
}

// ---- Compact writing --------------------------------------------------------------------------------------

void append_json_string(std::string& out, std::string_view text) {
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

void append_unsigned(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), value);
  (void)ec;  // 24 characters hold every 64-bit value
  out.append(digits, end);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_optional_bool(std::string& out, std::optional<bool> value) {
  if (value) {
    append_bool(out, *value);
  } else {
    out += "null";
  }
}

void append_image_format(std::string& out, types::ImageFormat format) {
  append_json_string(out, image_format_name(format));
}

void append_resize_type(std::string& out, types::ResizeType type) { append_json_string(out, resize_type_name(type)); }

void append_size(std::string& out, types::Size size) {
  out += "{\"width\":";
  append_unsigned(out, size.width);
  out += ",\"height\":";
  append_unsigned(out, size.height);
  out += '}';
}

void append_resize_options(std::string& out, const types::ResizeOptions& options) {
  out += "{\"width\":";
  append_unsigned(out, options.width);
  out += ",\"height\":";
  append_unsigned(out, options.height);
  out += ",\"type\":";
  append_resize_type(out, options.type);
  out += '}';
}

void append_optimize_options(std::string& out, const types::OptimizeOptions& options) {
  out += "{\"indexed\":";
  append_optional_bool(out, options.indexed);
  out += ",\"quality\":";
  append_unsigned(out, options.quality);
  out += ",\"lossless\":";
  append_optional_bool(out, options.lossless);
  out += ",\"preserve_metadata\":";
  append_optional_bool(out, options.preserve_metadata);
  out += ",\"resize\":";
  if (options.resize) {
    append_resize_options(out, *options.resize);
  } else {
    out += "null";
  }
  out += ",\"speed\":";
  if (options.speed) {
    append_unsigned(out, *options.speed);
  } else {
    out += "null";
  }
  out += ",\"fastest\":";
  append_optional_bool(out, options.fastest);
  out += '}';
}

std::string write_image_format(types::ImageFormat format) {
  std::string out;
  append_image_format(out, format);
  return out;
}

std::string write_size(types::Size size) {
  std::string out;
  append_size(out, size);
  return out;
}

std::string write_optimize_options(const types::OptimizeOptions& options) {
  std::string out;
  append_optimize_options(out, options);
  return out;
}

// ---- Argument values --------------------------------------------------------------------------------------

ValueKind ArgumentView::kind() const {
  using Type = nlohmann::json::value_t;
  switch (value_->type()) {
    case Type::null:
    case Type::discarded: return ValueKind::Null;
    case Type::boolean: return ValueKind::Boolean;
    case Type::number_unsigned: return ValueKind::Unsigned;
    // Values built in code rather than parsed may hold non-negative numbers as signed.
    case Type::number_integer:
      return *value_->get_ptr<const nlohmann::json::number_integer_t*>() < 0 ? ValueKind::Negative
                                                                              : ValueKind::Unsigned;
    case Type::number_float: return ValueKind::Float;
    case Type::string: return ValueKind::String;
    case Type::array: return ValueKind::Array;
    case Type::object: return ValueKind::Object;
    case Type::binary: return ValueKind::Bytes;
  }
  return ValueKind::Null;
}

bool ArgumentView::boolean() const {
  const auto* value = value_->get_ptr<const nlohmann::json::boolean_t*>();
  return value != nullptr && *value;
}

std::uint64_t ArgumentView::unsigned_integer() const {
  if (const auto* value = value_->get_ptr<const nlohmann::json::number_unsigned_t*>()) return *value;
  if (const auto* value = value_->get_ptr<const nlohmann::json::number_integer_t*>(); value && *value >= 0) {
    return static_cast<std::uint64_t>(*value);
  }
  return 0;
}

std::int64_t ArgumentView::negative_integer() const {
  const auto* value = value_->get_ptr<const nlohmann::json::number_integer_t*>();
  return value != nullptr ? *value : 0;
}

double ArgumentView::floating() const {
  const auto* value = value_->get_ptr<const nlohmann::json::number_float_t*>();
  return value != nullptr ? *value : 0.0;
}

std::string_view ArgumentView::string() const {
  const auto* value = value_->get_ptr<const nlohmann::json::string_t*>();
  return value != nullptr ? std::string_view(*value) : std::string_view();
}

std::size_t ArgumentView::size() const { return value_->is_array() ? value_->size() : 0; }

ArgumentView ArgumentView::element(std::size_t index) const {
  const auto* array = value_->get_ptr<const nlohmann::json::array_t*>();
  return ArgumentView((*array)[index]);
}

void ArgumentView::visit_members_impl(bool (*call)(void*, std::string_view, const nlohmann::json&),
                                      void* context) const {
  const auto* object = value_->get_ptr<const nlohmann::json::object_t*>();
  if (object == nullptr) return;
  for (const auto& [key, member] : *object) {
    if (!call(context, key, member)) return;
  }
}

Result<types::ImageFormat> read_image_format(const nlohmann::json& value) {
  return generic::read_image_format(ArgumentView(value));
}

Result<types::ResizeType> read_resize_type(const nlohmann::json& value) {
  return generic::read_resize_type(ArgumentView(value));
}

Result<types::Size> read_size(const nlohmann::json& value) { return generic::read_size(ArgumentView(value)); }

Result<std::optional<types::ResizeOptions>> read_resize_options(const nlohmann::json& value) {
  return read_nullable(ArgumentView(value), generic::read_resize_options<ArgumentView>);
}

Result<types::OptimizeOptions> read_optimize_options(const nlohmann::json& value) {
  return generic::read_optimize_options(ArgumentView(value));
}

}  // namespace tavu_shared::json
