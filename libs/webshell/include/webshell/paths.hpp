// Where an application keeps its files: the XDG per-user directories under the application's identifier, and
// its resources beside the executable.
#pragma once

#include <filesystem>
#include <string_view>

#include "tavu_shared/result.hpp"

namespace webshell {

struct AppPaths {
  std::filesystem::path cache;       // $XDG_CACHE_HOME/<id>
  std::filesystem::path config;      // $XDG_CONFIG_HOME/<id>
  std::filesystem::path data;        // $XDG_DATA_HOME/<id>
  std::filesystem::path local_data;  // the same as data on this platform
  std::filesystem::path log;         // $XDG_DATA_HOME/<id>/logs
  std::filesystem::path resource;    // the folder of the running executable
};

// Fails when a base directory cannot be determined (no HOME and no XDG variable) or the executable's folder
// cannot be read.
[[nodiscard]] tavu_shared::Result<AppPaths> resolve_app_paths(std::string_view identifier);

// The folder that holds the running executable.
[[nodiscard]] tavu_shared::Result<std::filesystem::path> executable_dir();

}  // namespace webshell
