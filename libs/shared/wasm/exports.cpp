// The page's WebAssembly module: the size rule and the extension lookup, called with plain script values.
// Arguments and results cross as JSON text through the script's own JSON object, so the page sees exactly
// the JSON forms the backend reads and writes.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tavu_shared/json.hpp"
#include "tavu_shared/result.hpp"
#include "tavu_shared/types.hpp"

namespace {

using emscripten::val;
using tavu_shared::Error;
using tavu_shared::Result;
namespace json = tavu_shared::json;
namespace types = tavu_shared::types;

// The script's JSON text of a value, as a script string; undefined (and anything else JSON.stringify leaves
// out, such as a function) reads as null.
val json_text(const val& value) {
  if (!value.isUndefined()) {
    val text = val::global("JSON").call<val>("stringify", value);
    if (text.isString()) return text;
  }
  return val("null");
}

template <typename T, typename Read>
Result<T> read_argument(const std::string& text, std::string_view type_path, Read read) {
  const auto reading_error = [&](std::string_view message) {
    std::string full = "could not read the script value as ";
    full += type_path;
    full += ": ";
    full += message;
    return Error(std::move(full));
  };
  // The no-throw parse: the module is built without exceptions.
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return reading_error("the value's JSON text does not parse");
  auto result = read(value);
  if (!result.ok()) return reading_error(result.error().message());
  return std::move(result).value();
}

Result<std::string> resize_json(const std::string& source_text, const std::string& requested_text,
                                const std::string& type_text) {
  TAVU_TRY_ASSIGN(const types::Size source,
                  read_argument<types::Size>(source_text, "tavu_shared::types::Size", json::read_size));
  TAVU_TRY_ASSIGN(const types::Size requested,
                  read_argument<types::Size>(requested_text, "tavu_shared::types::Size", json::read_size));
  TAVU_TRY_ASSIGN(const types::ResizeType type,
                  read_argument<types::ResizeType>(type_text, "tavu_shared::types::ResizeType",
                                                   json::read_resize_type));
  return json::write_size(types::target_size(source, {requested.width, requested.height, type}));
}

Result<std::string> extension_json(const std::string& format_text) {
  TAVU_TRY_ASSIGN(const types::ImageFormat format,
                  read_argument<types::ImageFormat>(format_text, "tavu_shared::types::ImageFormat",
                                                    json::read_image_format));
  json::Writer out;
  out.string(types::extension_for_format(format));
  return out.take();
}

// The result as a script value, or the reading error as a script Error object. The error is returned, not
// thrown: a script exception leaving wasm frames skips their destructors and the stack pointer's reset, so
// the module's script wrapper (exports.post.js) does the throwing.
val answer(const Result<std::string>& result) {
  if (result.ok()) return val::global("JSON").call<val>("parse", result.value());
  return val::global("Error").new_(result.error().message());
}

val resize(const val& source, const val& requested, const val& type) {
  // Every argument becomes script text before any C++ allocation, so a throwing JSON.stringify (a cycle, a
  // BigInt) leaves nothing behind but the wrapper's stack reset.
  const val texts[] = {json_text(source), json_text(requested), json_text(type)};
  return answer(resize_json(texts[0].as<std::string>(), texts[1].as<std::string>(), texts[2].as<std::string>()));
}

val get_extension(const val& format) {
  const val text = json_text(format);
  return answer(extension_json(text.as<std::string>()));
}

}  // namespace

EMSCRIPTEN_BINDINGS(tavu_shared) {
  // Wrapped under their public names by exports.post.js.
  emscripten::function("resize", &resize);
  emscripten::function("getExtension", &get_extension);
}
