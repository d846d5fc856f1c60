/*
 * Decides whether a URL path may be served as a file under an allowed folder: the path is
 * percent-decoded, normalised, resolved with fs::canonical and matched component by component
 * against each root. AssetScope's roots sit in a mutex-guarded vector that allow extends and clear
 * empties; decide copies it under the lock and works on the copy.
 */
#include "webshell/asset_scope.hpp"

#include <algorithm>
#include <system_error>

namespace webshell {
namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The root as it will be compared: resolved when it exists, otherwise made absolute and normal.
fs::path comparable_root(const fs::path& root) {
  std::error_code error;
  fs::path resolved = fs::canonical(root, error);
  if (!error) return resolved;
  return root.lexically_normal();
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' needs two more characters, so "%4" at the end of "a%4" fails instead of reading past
    // the text.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char byte = static_cast<char>(high * 16 + low);
    // A decoded NUL ("%00") rejects the whole path.
    if (byte == '\0') return std::nullopt;
    out += byte;
    i += 2;
  }
  return out;
}

bool path_within(const fs::path& path, const fs::path& root) {
  if (!path.is_absolute() || !root.is_absolute()) return false;
  auto p = path.begin();
  // Whole components are compared, so root "/srv/app" accepts "/srv/app/x" but not
  // "/srv/application".
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

void AssetScope::allow(const fs::path& root) {
  fs::path comparable = comparable_root(root);
  const std::lock_guard lock(mutex_);
  roots_.push_back(std::move(comparable));
}

void AssetScope::clear() {
  const std::lock_guard lock(mutex_);
  roots_.clear();
}

AssetDecision AssetScope::decide(std::string_view url_path) const {
  const auto decoded = percent_decode(url_path);
  if (!decoded || decoded->empty() || decoded->front() != '/') return {};
  // Normalising first makes "/a/../b" compare as "/b".
  const fs::path requested = fs::path(*decoded).lexically_normal();
  std::vector<fs::path> roots;
  {
    const std::lock_guard lock(mutex_);
    roots = roots_;
  }
  const auto inside = [&](const fs::path& path) {
    return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return path_within(path, root); });
  };
  std::error_code error;
  const fs::path real = fs::canonical(requested, error);
  if (error) {
    // Nothing to resolve: a name inside the scope is missing, anything else stays refused.
    return inside(requested) ? AssetDecision{404, {}} : AssetDecision{};
  }
  // The resolved path is checked again, so a symlink inside a root that points outside it is
  // refused.
  if (!inside(real)) return {};
  if (!fs::is_regular_file(real, error)) return AssetDecision{404, {}};
  return AssetDecision{200, real};
}

}  // namespace webshell
