// The handlers that bring the outside into the application: window events (close requests with their
// confirmation, drops), File menu items, documents opened with the application, and second launches.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavu/config.hpp"
#include "tavu/shell/desktop_handle.hpp"
#include "tavu/shell/i18n.hpp"
#include "webshell/shell.hpp"

namespace tavu {

// Closing asks first when there are no settings yet or they ask for it, and the page reported tasks.
[[nodiscard]] bool confirm_on_close_setting(const std::optional<AppOptions>& options);

void on_window_event(DesktopHandle& handle, I18n& i18n, webshell::App& app, webshell::Window& window,
                     const webshell::WindowEvent& event);
void on_exit_confirmed(webshell::App& app, bool confirmed);
// Removes the store and destroys the window; a window that cannot be destroyed is a fatal stop.
void close_main_window(webshell::Window& window);

void on_menu_event(DesktopHandle& handle, std::string_view id);
void on_run_event(DesktopHandle& handle, webshell::App& app, const webshell::RunEvent& event);
void on_second_instance(DesktopHandle& handle, webshell::App& app, const std::vector<std::string>& args,
                        const std::filesystem::path& cwd);

// Local paths of file URLs, in order; other URLs are left out.
[[nodiscard]] std::vector<std::filesystem::path> local_paths_of(const std::vector<std::string>& urls);

void show_main_window(webshell::App& app);

}  // namespace tavu
