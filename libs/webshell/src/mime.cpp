/*
 * Maps a path's file extension to a MIME type from a fixed table, falling back to
 * application/octet-stream.
 */
#include "webshell/mime.hpp"

#include <array>
#include <utility>

namespace webshell {

std::string_view mime_type_for(std::string_view path) {
  // The array size must match the number of entries listed, and the keys are lower case, which the
  // comparison below relies on.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kTypes{{
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"}, {"json", "application/json"}, {"map", "application/json"},
      {"wasm", "application/wasm"}, {"svg", "image/svg+xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"}, {"avif", "image/avif"},
      {"heic", "image/heic"}, {"jxl", "image/jxl"}, {"ico", "image/x-icon"}, {"bmp", "image/bmp"},
      {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"woff", "font/woff"}, {"woff2", "font/woff2"},
      {"ttf", "font/ttf"}, {"otf", "font/otf"}, {"txt", "text/plain; charset=utf-8"},
      {"qoi", "image/qoi"}, {"exr", "image/x-exr"},
  }};
  const auto slash = path.find_last_of('/');
  // Only the last path segment is searched, so a dot in a folder such as "/v1.2/readme" gives no
  // extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view extension = name.substr(dot + 1);
  for (const auto& [known, type] : kTypes) {
    if (extension.size() != known.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < known.size() && same; ++i) {
      const char c = extension[i];
      // Only the extension is lowered, ASCII only: "Photo.JPG" matches "jpg" and gives image/jpeg,
      // while "a.tar.gz" looks only at "gz" and falls back.
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == known[i];
    }
    if (same) return type;
  }
  return "application/octet-stream";
}

}  // namespace webshell
