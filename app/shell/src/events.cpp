/*
 * Handles the window shell's events: drops and close requests on the main window, menu clicks,
 * documents opened through the desktop, and second launches. Dropped, opened and relaunched paths
 * all go through open_paths, and the last two also bring the main window forward. A close asks for
 * confirmation only when the settings want it and the page has reported running tasks through
 * set_has_tasks. Confirming removes the store root and then destroys the main window.
 */
#include "tavu/shell/events.hpp"

#include <glib.h>

#include <mutex>
#include <shared_mutex>

#include "logging/log.hpp"
#include "tavu/commands/intake.hpp"
#include "tavu/message.hpp"
#include "tavu/oss.hpp"
#include "tavu/shell/setup.hpp"

namespace tavu {
namespace fs = std::filesystem;

// No settings loaded yet counts as wanting confirmation.
bool confirm_on_close_setting(const std::optional<AppOptions>& options) {
  return !options || options->confirm_on_close;
}

void close_main_window(webshell::Window& window) {
  // The store root goes before the window, and a window that cannot be destroyed stops the
  // process.
  remove_store_root();
  if (!window.destroy().ok()) fatal_stop("destroy main window");
}

void on_exit_confirmed(webshell::App& app, bool confirmed) {
  // A cancelled dialog leaves the window open, because the close was already prevented.
  if (!confirmed) return;
  webshell::Window* window = app.window("main");
  // The window may be gone by the time the answer arrives.
  if (window == nullptr) return;
  close_main_window(*window);
}

void on_window_event(DesktopHandle& handle, I18n& i18n, webshell::App& app, webshell::Window& window,
                     const webshell::WindowEvent& event) {
  // Events of any other window are ignored.
  if (window.label() != "main") return;
  if (event.kind == webshell::WindowEvent::Kind::DragDrop) {
    // Through the same queue as launch paths: a drop before the page listens waits for it, and the batch
    // runs off the main thread so the window keeps answering.
    open_paths(handle, event.paths);
    return;
  }
  // Every event kind other than a drop takes the close path below.
  bool ask = false;
  {
    // Each lock is taken and released in its own block, so the config and the close state are
    // never held together.
    auto config = handle.app_config().lock();
    ask = confirm_on_close_setting(config->app_options);
  }
  if (!ask) return close_main_window(window);
  bool has_tasks = false;
  {
    auto close = handle.close_state().lock();
    has_tasks = close->has_tasks;
  }
  if (!has_tasks) return close_main_window(window);
  // The close is held back before the dialog opens; only a confirmation destroys the window later.
  event.prevent_close();
  webshell::MessageOptions dialog;
  dialog.warning = true;
  {
    // A shared lock, because setup holds the write lock while it loads the translations.
    std::shared_lock read(i18n.lock);
    dialog.title = translate(i18n.text_maps, "conform_exit");
    dialog.message = translate(i18n.text_maps, "conform_exit_explain");
    dialog.ok_label = translate(i18n.text_maps, "confirm");
    dialog.cancel_label = translate(i18n.text_maps, "cancel");
  }
  app.dialogs().message(std::move(dialog), [&app](bool confirmed) {
    run_or_end_process([&] { on_exit_confirmed(app, confirmed); });
  });
}

// The two open items start a pick, the three save items send the page a save request with their
// mode, and any other id does nothing.
void on_menu_event(DesktopHandle& handle, std::string_view id) {
  if (id == "open") return pick_files(handle);
  if (id == "open_dir") return pick_folders(handle);
  std::optional<SaveType> mode;
  if (id == "save") mode = SaveType::Override;
  if (id == "save_new_file") mode = SaveType::AutoNewName;
  if (id == "save_to_dir") mode = SaveType::SaveToDir;
  if (mode && !emit_save(handle, *mode).ok()) fatal_stop("send save to client");
}

std::vector<fs::path> local_paths_of(const std::vector<std::string>& urls) {
  std::vector<fs::path> paths;
  for (const std::string& url : urls) {
    // Only local file URIs give a path, with percent escapes decoded; the returned string is owned
    // here and freed once copied.
    gchar* path = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    if (path == nullptr) continue;
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

void show_main_window(webshell::App& app) {
  webshell::Window* window = app.window("main");
  if (window == nullptr) return;
  window->unminimize();
  window->show();
  window->set_focus();
}

void on_run_event(DesktopHandle& handle, webshell::App& app, const webshell::RunEvent& event) {
  if (event.kind != webshell::RunEvent::Kind::Opened) return;
  std::vector<fs::path> paths = local_paths_of(event.urls);
  if (!paths.empty()) open_paths(handle, std::move(paths));
  show_main_window(app);
}

void on_second_instance(DesktopHandle& handle, webshell::App& app, const std::vector<std::string>& args,
                        const fs::path& cwd) {
  // The first argument is the program and is skipped; no arguments at all give an empty span
  // instead of a subspan past the end.
  std::vector<fs::path> paths =
      launch_paths(args.empty() ? std::span<const std::string>() : std::span(args).subspan(1), cwd);
  logging::debug("Tavu", "second launch in {}: {}", path_text(cwd), debug_paths(paths));
  if (!paths.empty()) open_paths(handle, std::move(paths));
  show_main_window(app);
}

}  // namespace tavu
