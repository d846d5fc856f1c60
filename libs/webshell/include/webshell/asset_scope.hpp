// Which files the asset scheme may serve: an asset URL names a file by its percent-encoded absolute path
// ("asset://localhost/%2Fhome%2Fa%2Fb.png" or "asset://localhost/home/a/b.png"); it is served only when its
// real path (links resolved) lies inside one of the allowed roots, compared by whole path components.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

// Decodes %XX escapes; none for a malformed escape or an encoded NUL byte.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

// Whether `path` is `root` or lies below it, component by component (so "/a/oss-other" is not inside
// "/a/oss"). Both must be absolute and normal.
[[nodiscard]] bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

struct AssetDecision {
  int status = 403;  // 200: serve `file`; 403: outside the scope; 404: inside but missing
  std::filesystem::path file;
};

class AssetScope {
 public:
  // Roots are resolved once, when allowed; a root that does not exist yet is kept as given (made normal).
  void allow(const std::filesystem::path& root);
  void clear();
  // `url_path` is the path part of the URL, still percent-encoded.
  [[nodiscard]] AssetDecision decide(std::string_view url_path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> roots_;
};

}  // namespace webshell
