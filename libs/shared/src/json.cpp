// The JSON writing of the shared types, the error texts of the readers, and the nlohmann-backed view
// that the argument readers run on. Nothing here throws: the nlohmann accessors used are the non-throwing
// ones, so the same file builds into the page's module, which has exceptions turned off.
#include "tavu_shared/json.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "tavu_shared/text.hpp"

namespace tavu_shared::json {
namespace {

// Upper-case wire names in enum order: ImageFormat starts at 1, so the name of a format sits at
// its value minus one, e.g. Png (1) at index 0 gives "PNG". These are the JSON names, not the
// mixed-case display names that types.cpp keeps.
constexpr std::array<std::string_view, 17> kImageFormatNames = {
    "PNG", "JPEG", "GIF", "WEBP", "PNM", "TIFF", "TGA", "DDS", "BMP",
    "ICO", "HDR", "OPENEXR", "FARBFELD", "AVIF", "QOI", "HEIC", "JXL",
};
// Adding a format to the shared list without a name here stops the build, not the reader at run
// time.
static_assert(std::size(kImageFormatNames) == std::size(types::kAllImageFormats));

// Indexed directly by the ResizeType value, which starts at 0: DownsizeCover (2) gives
// "DOWNSIZE_COVER".
constexpr std::array<std::string_view, 3> kResizeTypeNames = {"EXACT", "DOWNSIZE_CONTAIN", "DOWNSIZE_COVER"};

}  // namespace

// ---- Error texts ------------------------------------------------------------------------------------------

std::string describe_float(double value) { return "floating point `" + shortest_float_text(value) + "`"; }

// Quoting through debug_quote shows control characters escaped and invalid bytes replaced, e.g.
// the text 85 gives `string "85"` and a newline shows as \n.
std::string describe_string(std::string_view value) { return "string " + debug_quote(value); }

// Gives e.g. "integer `300`" for an out-of-range u8.
std::string describe_integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

// Same wording as describe_integer, with the sign kept, e.g. "integer `-1`".
std::string describe_negative(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

// Used when the kind of value is wrong, e.g. "invalid type: null, expected u8".
Error invalid_type(std::string_view found, std::string_view expected) {
  std::string text = "invalid type: ";
  text += found;
  text += ", expected ";
  text += expected;
  return Error(std::move(text));
}

// Used when the kind fits but the value does not, e.g. "invalid value: integer `300`, expected
// u8".
Error invalid_value(std::string_view found, std::string_view expected) {
  std::string text = "invalid value: ";
  text += found;
  text += ", expected ";
  text += expected;
  return Error(std::move(text));
}

// E.g. a one-element size pair gives "invalid length 1, expected struct Size with 2 elements".
Error invalid_length(std::size_t length, std::string_view expected) {
  std::string text = "invalid length " + std::to_string(length) + ", expected ";
  text += expected;
  return Error(std::move(text));
}

// The key goes in backticks, e.g. "missing field `width`".
Error missing_field(std::string_view key) {
  std::string text = "missing field `";
  text += key;
  text += '`';
  return Error(std::move(text));
}

// Raised for a known key met a second time in the same record.
Error duplicate_field(std::string_view key) {
  std::string text = "duplicate field `";
  text += key;
  text += '`';
  return Error(std::move(text));
}

// Three shapes: no names gives "there are no variants", one name gives "expected `A`", more give
// "expected one of `A`, `B`", all in table order.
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

// Subtracts one because the enum starts at 1 and the table at 0.
std::string_view image_format_name(types::ImageFormat format) {
  return kImageFormatNames.at(static_cast<std::size_t>(format) - 1);
}

// No offset here, unlike image formats, since ResizeType starts at 0.
std::string_view resize_type_name(types::ResizeType type) {
  return kResizeTypeNames.at(static_cast<std::size_t>(type));
}

// ---- Writing ----------------------------------------------------------------------------------------------

void write(Writer& writer, types::ImageFormat format) { writer.string(image_format_name(format)); }

void write(Writer& writer, types::ResizeType type) { writer.string(resize_type_name(type)); }

// Width is always written before height, whatever order the input had, e.g.
// {"width":4,"height":3}.
void write(Writer& writer, types::Size size) {
  writer.begin_object();
  writer.key("width");
  writer.unsigned_number(size.width);
  writer.key("height");
  writer.unsigned_number(size.height);
  writer.end_object();
}

// The type is written as its upper-case name, so the output reads back through the same reader.
void write(Writer& writer, const types::ResizeOptions& options) {
  writer.begin_object();
  writer.key("width");
  writer.unsigned_number(options.width);
  writer.key("height");
  writer.unsigned_number(options.height);
  writer.key("type");
  write(writer, options.type);
  writer.end_object();
}

// All seven keys are written in a fixed order, with absent optionals as null, so "{}" read and
// written back shows every default; quality is always a number.
void write(Writer& writer, const types::OptimizeOptions& options) {
  writer.begin_object();
  writer.key("indexed");
  writer.optional_bool(options.indexed);
  writer.key("quality");
  writer.unsigned_number(options.quality);
  writer.key("lossless");
  writer.optional_bool(options.lossless);
  writer.key("preserve_metadata");
  writer.optional_bool(options.preserve_metadata);
  writer.key("resize");
  if (options.resize) {
    write(writer, *options.resize);
  } else {
    writer.null();
  }
  writer.key("speed");
  if (options.speed) {
    writer.unsigned_number(*options.speed);
  } else {
    writer.null();
  }
  writer.key("fastest");
  writer.optional_bool(options.fastest);
  writer.end_object();
}

// The one-line form of a single value, e.g. Png gives "\"PNG\"" with the quotes.
std::string write_image_format(types::ImageFormat format) { return write_compact(format); }

std::string write_size(types::Size size) { return write_compact(size); }

std::string write_optimize_options(const types::OptimizeOptions& options) { return write_compact(options); }

// ---- Argument values --------------------------------------------------------------------------------------

ValueKind ArgumentView::kind() const {
  using Type = nlohmann::json::value_t;
  // Maps nlohmann's storage types onto the kinds the generic readers switch on.
  switch (value_->type()) {
    case Type::null:
    // A discarded value is treated like null, so readers never see a kind of their own for it.
    case Type::discarded: return ValueKind::Null;
    case Type::boolean: return ValueKind::Boolean;
    case Type::number_unsigned: return ValueKind::Unsigned;
    // Values built in code rather than parsed may hold non-negative numbers as signed.
    case Type::number_integer:
      // Splitting by sign lets a value built in code from an int, e.g. nlohmann::json(5), read as
      // Unsigned just like a parsed 5.
      return *value_->get_ptr<const nlohmann::json::number_integer_t*>() < 0 ? ValueKind::Negative
                                                                              : ValueKind::Unsigned;
    case Type::number_float: return ValueKind::Float;
    case Type::string: return ValueKind::String;
    case Type::array: return ValueKind::Array;
    case Type::object: return ValueKind::Object;
    // Binary values only come from code, since JSON text has no byte strings.
    case Type::binary: return ValueKind::Bytes;
  }
  // Reached only if the type holds a value outside the listed enumerators.
  return ValueKind::Null;
}

// Any non-boolean gives false, so the result alone cannot tell false from the wrong kind; kind()
// does.
bool ArgumentView::boolean() const {
  const auto* value = value_->get_ptr<const nlohmann::json::boolean_t*>();
  return value != nullptr && *value;
}

// Takes both integer storages; a negative, float or non-number gives 0.
std::uint64_t ArgumentView::unsigned_integer() const {
  if (const auto* value = value_->get_ptr<const nlohmann::json::number_unsigned_t*>()) return *value;
  if (const auto* value = value_->get_ptr<const nlohmann::json::number_integer_t*>(); value && *value >= 0) {
    return static_cast<std::uint64_t>(*value);
  }
  return 0;
}

// Only the signed storage is read, so a value stored unsigned gives 0.
std::int64_t ArgumentView::negative_integer() const {
  const auto* value = value_->get_ptr<const nlohmann::json::number_integer_t*>();
  return value != nullptr ? *value : 0;
}

// Only float storage counts: 85 gives 0.0 here, while 85.0 and 8.5e1 are floats.
double ArgumentView::floating() const {
  const auto* value = value_->get_ptr<const nlohmann::json::number_float_t*>();
  return value != nullptr ? *value : 0.0;
}

// The view points into the json value and lasts only as long as it does; a non-string gives an
// empty view.
std::string_view ArgumentView::string() const {
  const auto* value = value_->get_ptr<const nlohmann::json::string_t*>();
  return value != nullptr ? std::string_view(*value) : std::string_view();
}

// Objects and scalars both report 0 elements.
std::size_t ArgumentView::size() const { return value_->is_array() ? value_->size() : 0; }

// Requires an array and an index below size(): the pointer is dereferenced unchecked.
ArgumentView ArgumentView::element(std::size_t index) const {
  const auto* array = value_->get_ptr<const nlohmann::json::array_t*>();
  return ArgumentView((*array)[index]);
}

// The callback returns false to stop the walk early; a non-object visits nothing. Members arrive
// in the order the object's storage keeps them.
void ArgumentView::visit_members_impl(bool (*call)(void*, std::string_view, const nlohmann::json&),
                                      void* context) const {
  const auto* object = value_->get_ptr<const nlohmann::json::object_t*>();
  if (object == nullptr) return;
  for (const auto& [key, member] : *object) {
    if (!call(context, key, member)) return;
  }
}

// Each reader wraps the value in an ArgumentView and runs the generic reader, which other views
// also drive.
Result<types::ImageFormat> read_image_format(const nlohmann::json& value) {
  return generic::read_image_format(ArgumentView(value));
}

Result<types::ResizeType> read_resize_type(const nlohmann::json& value) {
  return generic::read_resize_type(ArgumentView(value));
}

Result<types::Size> read_size(const nlohmann::json& value) { return generic::read_size(ArgumentView(value)); }

// Null gives an empty optional rather than an error; any other value must be a resize record.
Result<std::optional<types::ResizeOptions>> read_resize_options(const nlohmann::json& value) {
  return read_nullable(ArgumentView(value), generic::read_resize_options<ArgumentView>);
}

// Errors from the generic reader come back unchanged.
Result<types::OptimizeOptions> read_optimize_options(const nlohmann::json& value) {
  return generic::read_optimize_options(ArgumentView(value));
}

}  // namespace tavu_shared::json
