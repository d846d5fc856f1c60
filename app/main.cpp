// The process entry: describes the application to the window shell (states, plugins, setup hook, handlers)
// and hands the main thread to its event loop.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "tavu/commands/commands.hpp"
#include "tavu/shell/desktop_handle.hpp"
#include "tavu/shell/events.hpp"
#include "tavu/shell/i18n.hpp"
#include "tavu/shell/setup.hpp"
#include "webshell/plugins.hpp"
#include "webshell/shell.hpp"

namespace {

// Only the page's own origin and the asset scheme; WebAssembly may compile; inline styles are allowed.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self' asset:; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: blob: data:; connect-src 'self'";

}  // namespace

int main(int argc, char** argv) {
  using namespace tavu;  // NOLINT(google-build-using-namespace)
  auto i18n = std::make_shared<I18n>();
  auto opened = std::make_shared<Guarded<OpenedFilesState>>();
  auto close = std::make_shared<Guarded<CloseState>>();
  auto config = std::make_shared<Guarded<AppConfig>>();
  // Lives until the process ends: the process ends with _exit, without unwinding main.
  auto* handle = new DesktopHandle(config, opened, close);

  webshell::Builder builder;
  builder.manage(opened).manage(close).manage(config);
  builder.plugin(webshell::single_instance_plugin(
      [handle](webshell::App& app, std::vector<std::string> args, std::filesystem::path cwd) {
        run_or_end_process([&] { on_second_instance(*handle, app, args, cwd); });
      }));
  builder.plugin(webshell::file_access_plugin());
  builder.plugin(webshell::dialog_plugin());
  builder.plugin(webshell::log_plugin(webshell::LogConfig{}));
  builder.setup([i18n, handle](webshell::App& app) {
    Status result = kOk;
    run_or_end_process([&] { result = setup(*i18n, *handle, app); });
    return result;
  });
  builder.on_window_event([i18n, handle](webshell::App& app, webshell::Window& window, const webshell::WindowEvent& event) {
    run_or_end_process([&] { on_window_event(*handle, *i18n, app, window, event); });
  });
  builder.on_menu_event([handle](webshell::App&, std::string_view id) {
    run_or_end_process([&] { on_menu_event(*handle, id); });
  });
  builder.invoke_handler([handle](webshell::App&, std::string_view name, nlohmann::json args,
                                  webshell::CommandResponder respond) {
    return dispatch_command(*handle, name, std::move(args), [respond = std::move(respond)](CommandOutcome outcome) {
      respond(outcome.ok, std::move(outcome.json));
    });
  });

  webshell::AppContext context;
  context.identifier = "app.tavu.Tavu";
  context.product_name = "Tavu";
  context.content_security_policy = kContentSecurityPolicy;
  // The page picks its texts from navigator.language: the same language the backend's texts follow.
  context.languages = {system_language()};
  context.icon_file = "app.tavu.Tavu.png";
  const int status = builder.run(std::move(context), argc, argv, [handle](webshell::App& app, const webshell::RunEvent& event) {
    run_or_end_process([&] { on_run_event(*handle, app, event); });
  });
  // Nothing is torn down: closing already removed the store, and Quit leaves it for the next start.
  std::fflush(nullptr);
  _exit(status);
}
