/*
 * Runs start-up in a fixed order: attach the handle, reset and expose the store, load the
 * settings, queue the launch paths, load the translations and the menu, then create the main
 * window with a script that gives the page the store root. Failures before the window end the
 * process; only the window's creation error is returned.
 */
#include "tavu/shell/setup.hpp"

#include <mutex>
#include <system_error>

#include "logging/log.hpp"
#include "tavu/message.hpp"
#include "tavu/oss.hpp"
#include "tavu/shell/menu.hpp"
#include "tavu_shared/json.hpp"

namespace tavu {
namespace fs = std::filesystem;

std::vector<fs::path> launch_paths(std::span<const std::string> args, const fs::path& cwd) {
  std::vector<fs::path> paths;
  for (const std::string& arg : args) {
    // Only a leading slash counts as absolute; with an empty cwd a relative argument stays
    // relative to the process.
    fs::path path = !arg.empty() && arg.front() == '/' ? fs::path(arg) : cwd / arg;
    std::error_code error;
    (void)fs::status(path, error);
    if (!error) paths.push_back(std::move(path));
  }
  return paths;
}

std::optional<std::string> cache_root_script(const fs::path& store_root) {
  if (!is_valid_utf8(store_root.native())) return std::nullopt;
  std::string script = "window.cacheImageRootPath = ";
  // The path is escaped as a JSON string, so quotes and backslashes stay inside the literal.
  tavu_shared::json::append_json_string(script, store_root.native());
  return script;
}

Status setup(I18n& i18n, DesktopHandle& handle, webshell::App& app) {
  // Attaching comes first so that emits and dialogs in the later steps reach the app.
  handle.attach(app);
  const webshell::AppPaths& paths = app.paths();

  // The store: emptied at every start, and the only folder the asset scheme serves.
  const fs::path store_root = paths.cache / "oss";
  init_store(store_root);
  app.asset_scope().allow(store_root);

  load_app_config(handle.app_config(), paths.config / "options.json");

  const std::vector<std::string>& args = app.launch_arguments();
  if (logging::enabled(logging::Level::Debug)) {
    std::vector<fs::path> shown(args.begin(), args.end());
    logging::debug("Tavu", "args: {}", debug_paths(shown));
  }

  std::error_code error;
  fs::path cwd = fs::current_path(error);
  // An unknown working directory leaves relative arguments as they are.
  if (error) cwd.clear();
  std::vector<fs::path> launched =
      launch_paths(args.empty() ? std::span<const std::string>() : std::span(args).subspan(1), cwd);
  // open_paths runs before the page exists; frontend_ready later takes up any paths still pending.
  if (!launched.empty()) open_paths(handle, std::move(launched));

  // The write lock stays held until setup returns, through window creation, so readers of the
  // translations wait for it.
  std::unique_lock write(i18n.lock);
  i18n.text_maps = from_dir_sys(paths.resource / "i18n");
  if (!app.set_menu(build_menu_bar(i18n.text_maps)).ok()) fatal_stop("set menu");

  const auto script = cache_root_script(oss_root());
  // A store root that is not UTF-8 cannot go into the script and stops the process.
  if (!script) fatal_stop("the store path is not UTF-8: " + path_text(oss_root()));
  webshell::WindowOptions window;
  window.label = "main";
  window.page = "index.html";
  window.title = "Tavu";
  window.width = 1140;
  window.height = 800;
  window.min_width = 640;
  window.min_height = 360;
  window.initialization_script = *script;
  auto created = app.create_window(window);
  if (!created.ok()) return std::move(created).error();
  return kOk;
}

}  // namespace tavu
