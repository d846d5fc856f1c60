// Start-up of the desktop application: the setup hook that prepares the store, the settings, the launch
// paths, the translations, the menu bar and the main window.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tavu/shell/desktop_handle.hpp"
#include "tavu/shell/i18n.hpp"
#include "webshell/shell.hpp"

namespace tavu {

// Launch arguments (the program left out) as paths: an empty or relative argument is joined to `cwd`; only
// paths the file system reports metadata for (links followed) are kept, in argument order.
[[nodiscard]] std::vector<std::filesystem::path> launch_paths(std::span<const std::string> args,
                                                              const std::filesystem::path& cwd);

// "window.cacheImageRootPath = " followed by the store root as a JSON string literal; none when the path is
// not UTF-8.
[[nodiscard]] std::optional<std::string> cache_root_script(const std::filesystem::path& store_root);

// The one-time setup; returns the main window's creation error. Any other failure ends the process.
[[nodiscard]] Status setup(I18n& i18n, DesktopHandle& handle, webshell::App& app);

}  // namespace tavu
