/*
 * Works out where the application keeps its cache, configuration, data and logs from GLib's
 * per-user base directories, and finds its resources next to the running executable.
 */
#include "webshell/paths.hpp"

#include <glib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace webshell {

using tavu_shared::Error;
using tavu_shared::Result;

Result<std::filesystem::path> executable_dir() {
  std::array<char, 4096> buffer{};
  // One byte is held back and the returned length is used, since readlink does not NUL-terminate.
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return Error(std::string("cannot read the executable's path: ") + std::strerror(errno));
  return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length))).parent_path();
}

Result<AppPaths> resolve_app_paths(std::string_view identifier) {
  // GLib falls back to HOME-relative defaults itself; an empty answer means neither is there.
  const std::filesystem::path cache = g_get_user_cache_dir();
  const std::filesystem::path config = g_get_user_config_dir();
  const std::filesystem::path data = g_get_user_data_dir();
  if (cache.empty() || config.empty() || data.empty() || cache.is_relative() || config.is_relative() ||
      data.is_relative()) {
    return Error("cannot determine the user's cache, configuration and data directories");
  }
  auto resource = executable_dir();
  if (!resource.ok()) return std::move(resource).error().context("cannot determine the resource directory");
  const std::string id(identifier);
  AppPaths paths;
  // Each base gets the identifier appended, so a cache base "/c" with identifier "demo" gives
  // "/c/demo"; logs go under the data folder's "logs".
  paths.cache = cache / id;
  paths.config = config / id;
  paths.data = data / id;
  paths.local_data = paths.data;
  paths.log = paths.data / "logs";
  paths.resource = std::move(resource).value();
  return paths;
}

}  // namespace webshell
