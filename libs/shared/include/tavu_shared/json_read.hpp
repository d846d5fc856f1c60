// Reading JSON values into the shared types, written once for every source of values: the record logic
// here works on any value view (an argument value parsed by the window shell, or a view over JSON text that
// keeps repeated keys), so the argument readers and the settings-file reader cannot drift apart.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tavu_shared/result.hpp"
#include "tavu_shared/types.hpp"

namespace tavu_shared::json {

// The kinds a reader tells apart. Integers are split by sign so that "-1" and "255" describe themselves
// exactly; a number written with a fraction or exponent is Float even when its value is whole.
enum class ValueKind : std::uint8_t { Null, Boolean, Unsigned, Negative, Float, String, Array, Object, Bytes };

// What a reader needs of a JSON value. Accessors are called only for the matching kind:
//   boolean() for Boolean, unsigned_integer() for Unsigned, negative_integer() for Negative, floating() for
//   Float, string() for String, size() and element(i) for Array (i < size()), and
//   for_each_member(f) for Object, which calls f(std::string_view key, const V& value) -> Status for every
//   member in document order, repeated keys included, and stops at (and returns) the first failure.
template <typename V>
concept ValueView = std::copy_constructible<V> && requires(const V& v, std::size_t index) {
  { v.kind() } -> std::same_as<ValueKind>;
  { v.boolean() } -> std::same_as<bool>;
  { v.unsigned_integer() } -> std::same_as<std::uint64_t>;
  { v.negative_integer() } -> std::same_as<std::int64_t>;
  { v.floating() } -> std::same_as<double>;
  { v.string() } -> std::convertible_to<std::string_view>;
  { v.size() } -> std::same_as<std::size_t>;
  { v.element(index) } -> std::same_as<V>;
};

// ---- Error texts ------------------------------------------------------------------------------------------

// "floating point `85.0`": the shortest text that reads back to the value, with ".0" on whole numbers and an
// exponent only for very large or very small magnitudes.
[[nodiscard]] std::string describe_float(double value);
// "string \"abc\"", the text quoted with its special characters escaped.
[[nodiscard]] std::string describe_string(std::string_view text);
[[nodiscard]] std::string describe_integer(std::uint64_t value);
[[nodiscard]] std::string describe_negative(std::int64_t value);

[[nodiscard]] Error invalid_type(std::string_view found, std::string_view expected);
[[nodiscard]] Error invalid_value(std::string_view found, std::string_view expected);
[[nodiscard]] Error invalid_length(std::size_t length, std::string_view expected);
[[nodiscard]] Error missing_field(std::string_view key);
[[nodiscard]] Error duplicate_field(std::string_view key);
[[nodiscard]] Error unknown_variant(std::string_view found, std::span<const std::string_view> names);

template <ValueView V>
[[nodiscard]] std::string describe(const V& value) {
  switch (value.kind()) {
    case ValueKind::Null: return "null";
    case ValueKind::Boolean: return value.boolean() ? "boolean `true`" : "boolean `false`";
    case ValueKind::Unsigned: return describe_integer(value.unsigned_integer());
    case ValueKind::Negative: return describe_negative(value.negative_integer());
    case ValueKind::Float: return describe_float(value.floating());
    case ValueKind::String: return describe_string(value.string());
    case ValueKind::Array: return "sequence";
    case ValueKind::Object: return "map";
    case ValueKind::Bytes: return "byte array";
  }
  return "unknown value";
}

// ---- Scalars ----------------------------------------------------------------------------------------------

template <ValueView V>
[[nodiscard]] Result<bool> read_bool(const V& value) {
  if (value.kind() != ValueKind::Boolean) return invalid_type(describe(value), "a boolean");
  return value.boolean();
}

template <ValueView V>
[[nodiscard]] Result<std::string> read_string(const V& value) {
  if (value.kind() != ValueKind::String) return invalid_type(describe(value), "a string");
  return std::string(std::string_view(value.string()));
}

// An unsigned integer of type T; `expected` names it ("u8", "u32", "u64").
template <std::unsigned_integral T, ValueView V>
[[nodiscard]] Result<T> read_unsigned(const V& value, std::string_view expected) {
  switch (value.kind()) {
    case ValueKind::Unsigned: {
      const std::uint64_t number = value.unsigned_integer();
      if (number > std::numeric_limits<T>::max()) return invalid_value(describe_integer(number), expected);
      return static_cast<T>(number);
    }
    case ValueKind::Negative:
      return invalid_value(describe_negative(value.negative_integer()), expected);
    default:
      return invalid_type(describe(value), expected);
  }
}

// An enumeration given by name. `names[i]` is the name of `values[i]`. With `accept_unit_map`, a one-key
// object whose value is null ({"dark": null}) names a variant as well.
template <typename E, ValueView V>
[[nodiscard]] Result<E> read_enum(const V& value, std::span<const std::string_view> names,
                                  std::span<const E> values, bool accept_unit_map = false) {
  const auto lookup = [&](std::string_view name) -> Result<E> {
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
      if (names[i] == name) return values[i];
    }
    return unknown_variant(name, names);
  };
  if (value.kind() == ValueKind::String) return lookup(value.string());
  if (!accept_unit_map) return invalid_type(describe(value), "a string");
  if (value.kind() != ValueKind::Object) return invalid_type(describe(value), "string or map");

  std::optional<E> found;
  std::size_t members = 0;
  TAVU_TRY(value.for_each_member([&](std::string_view key, const V& member) -> Status {
    if (++members > 1) return invalid_value("map", "map with a single key");
    TAVU_TRY_ASSIGN(found, lookup(key));
    if (member.kind() != ValueKind::Null) return invalid_type(describe(member), "unit");
    return kOk;
  }));
  if (!found) return invalid_value("map", "map with a single key");
  return *found;
}

// ---- Records ----------------------------------------------------------------------------------------------

// The keys of a record in field order, which keys are required, and the record's name in type errors
// ("struct Size").
struct RecordShape {
  std::string_view name;
  std::span<const std::string_view> keys;
  std::span<const bool> required;
};

// Walks a record's members and hands each known one to `on_field(index, value) -> Status`; unknown keys are
// skipped whatever they hold, a known key seen twice fails, and after the walk the first missing required key
// (in field order) fails. A record may also be given as an array of its values in field order. Anything else
// fails with a type error naming the record.
template <ValueView V, typename OnField>
[[nodiscard]] Status read_record(const V& value, const RecordShape& shape, OnField&& on_field) {
  const std::size_t count = shape.keys.size();
  if (value.kind() == ValueKind::Array) {
    const std::size_t length = value.size();
    for (std::size_t i = 0; i < length && i < count; ++i) TAVU_TRY(on_field(i, value.element(i)));
    for (std::size_t i = length; i < count; ++i) {
      if (shape.required[i]) {
        return invalid_length(length, std::string(shape.name) + " with " + std::to_string(count) + " elements");
      }
    }
    if (length > count) return invalid_length(length, "fewer elements in array");
    return kOk;
  }
  if (value.kind() != ValueKind::Object) return invalid_type(describe(value), shape.name);

  constexpr std::size_t kMaxFields = 16;
  bool seen[kMaxFields] = {};
  if (count > kMaxFields) return Error("a record with too many fields");
  TAVU_TRY(value.for_each_member([&](std::string_view key, const V& member) -> Status {
    for (std::size_t i = 0; i < count; ++i) {
      if (shape.keys[i] != key) continue;
      if (seen[i]) return duplicate_field(key);
      seen[i] = true;
      return on_field(i, member);
    }
    return kOk;
  }));
  for (std::size_t i = 0; i < count; ++i) {
    if (shape.required[i] && !seen[i]) return missing_field(shape.keys[i]);
  }
  return kOk;
}

template <typename R>
struct ResultValue;
template <typename T>
struct ResultValue<Result<T>> {
  using type = T;
};

// A value that may be null: null gives none, anything else goes to `read`.
template <ValueView V, typename Read, typename T = typename ResultValue<std::invoke_result_t<Read, const V&>>::type>
[[nodiscard]] Result<std::optional<T>> read_nullable(const V& value, Read&& read) {
  if (value.kind() == ValueKind::Null) return std::optional<T>();
  TAVU_TRY_ASSIGN(T inner, read(value));
  return std::optional<T>(std::move(inner));
}

// ---- The shared types -------------------------------------------------------------------------------------

// Names in JSON, in enumeration order.
[[nodiscard]] std::span<const std::string_view> image_format_names();
[[nodiscard]] std::span<const std::string_view> resize_type_names();
[[nodiscard]] std::string_view image_format_name(types::ImageFormat format);
[[nodiscard]] std::string_view resize_type_name(types::ResizeType type);

inline constexpr types::ResizeType kAllResizeTypes[] = {
    types::ResizeType::Exact, types::ResizeType::DownsizeContain, types::ResizeType::DownsizeCover};

namespace generic {

template <ValueView V>
[[nodiscard]] Result<types::ImageFormat> read_image_format(const V& value) {
  return read_enum<types::ImageFormat>(value, image_format_names(), std::span(types::kAllImageFormats));
}

template <ValueView V>
[[nodiscard]] Result<types::ResizeType> read_resize_type(const V& value) {
  return read_enum<types::ResizeType>(value, resize_type_names(), std::span(kAllResizeTypes));
}

template <ValueView V>
[[nodiscard]] Result<types::Size> read_size(const V& value) {
  static constexpr std::string_view kKeys[] = {"width", "height"};
  static constexpr bool kRequired[] = {true, true};
  types::Size size;
  TAVU_TRY(read_record(value, RecordShape{"struct Size", kKeys, kRequired},
                       [&](std::size_t index, const V& field) -> Status {
                         TAVU_TRY_ASSIGN(const std::uint32_t side, read_unsigned<std::uint32_t>(field, "u32"));
                         (index == 0 ? size.width : size.height) = side;
                         return kOk;
                       }));
  return size;
}

template <ValueView V>
[[nodiscard]] Result<types::ResizeOptions> read_resize_options(const V& value) {
  static constexpr std::string_view kKeys[] = {"width", "height", "type"};
  static constexpr bool kRequired[] = {true, true, true};
  types::ResizeOptions options;
  TAVU_TRY(read_record(value, RecordShape{"struct ResizeOptions", kKeys, kRequired},
                       [&](std::size_t index, const V& field) -> Status {
                         if (index == 2) {
                           TAVU_TRY_ASSIGN(options.type, read_resize_type(field));
                         } else {
                           TAVU_TRY_ASSIGN(const std::uint32_t side, read_unsigned<std::uint32_t>(field, "u32"));
                           (index == 0 ? options.width : options.height) = side;
                         }
                         return kOk;
                       }));
  return options;
}

template <ValueView V>
[[nodiscard]] Result<types::OptimizeOptions> read_optimize_options(const V& value) {
  static constexpr std::string_view kKeys[] = {"indexed", "quality", "lossless", "preserve_metadata",
                                               "resize",  "speed",   "fastest"};
  static constexpr bool kRequired[] = {false, false, false, false, false, false, false};
  const auto optional_bool = [](const V& field) { return read_nullable(field, read_bool<V>); };
  types::OptimizeOptions options;
  TAVU_TRY(read_record(
      value, RecordShape{"struct OptimizeOptions", kKeys, kRequired},
      [&](std::size_t index, const V& field) -> Status {
        switch (index) {
          case 0: { TAVU_TRY_ASSIGN(options.indexed, optional_bool(field)); break; }
          // Unlike the other keys, a null quality is not "absent": it must be a number when present.
          case 1: { TAVU_TRY_ASSIGN(options.quality, read_unsigned<std::uint8_t>(field, "u8")); break; }
          case 2: { TAVU_TRY_ASSIGN(options.lossless, optional_bool(field)); break; }
          case 3: { TAVU_TRY_ASSIGN(options.preserve_metadata, optional_bool(field)); break; }
          case 4: { TAVU_TRY_ASSIGN(options.resize, read_nullable(field, read_resize_options<V>)); break; }
          case 5: {
            TAVU_TRY_ASSIGN(options.speed, read_nullable(field, [](const V& speed) {
                              return read_unsigned<std::uint8_t>(speed, "u8");
                            }));
            break;
          }
          default: { TAVU_TRY_ASSIGN(options.fastest, optional_bool(field)); break; }
        }
        return kOk;
      }));
  return options;
}

}  // namespace generic
}  // namespace tavu_shared::json
