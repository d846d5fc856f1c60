// Content types of the files the two schemes serve, by file extension.
#pragma once

#include <string_view>

namespace webshell {

// "application/wasm" for .wasm, "text/javascript" for .js and .mjs, ...; "application/octet-stream" when the
// extension is unknown.
[[nodiscard]] std::string_view mime_type_for(std::string_view path);

}  // namespace webshell
