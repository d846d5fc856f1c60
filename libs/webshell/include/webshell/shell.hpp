// The window shell: an application builder over GTK and WebKitGTK. An application is described before it is
// built (managed states, plugins, a setup hook, handlers for window, menu and run events, one command handler)
// and then runs the GTK main loop. The page talks to it through the bridge script: commands with JSON
// arguments answered as promises, events pushed with JSON payloads.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "tavu_shared/result.hpp"
#include "webshell/asset_scope.hpp"
#include "webshell/dialogs.hpp"
#include "webshell/menu.hpp"
#include "webshell/paths.hpp"

namespace webshell {

using tavu_shared::Error;
using tavu_shared::Result;
using tavu_shared::Status;

class App;

// What the build-time context fixes about an application.
struct AppContext {
  std::string identifier;    // reverse-DNS application id: D-Bus name and directory name
  std::string product_name;  // the name the desktop shows ("Tavu")
  std::string content_security_policy;
  // The application's icon, a file among the resources (beside the executable); windows and the about box
  // show it. Empty: none.
  std::string icon_file;
  // Directories whose files the asset scheme may serve, each with everything below it.
  std::vector<std::filesystem::path> asset_roots;
  // The webview's preferred languages as language tags (what the page reads as navigator.language first);
  // empty: WebKit's own choice, which follows the process locale.
  std::vector<std::string> languages;
};

struct WindowOptions {
  std::string label;
  std::string page;  // path on the app scheme, "index.html"
  std::string title;
  int width = 800;   // inner size of the webview, logical pixels
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  std::string initialization_script;  // main frame only, before the page's own scripts
};

class Window {
 public:
  virtual ~Window() = default;
  [[nodiscard]] virtual const std::string& label() const = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void set_focus() = 0;
  // Fails when the window is already gone.
  [[nodiscard]] virtual Status destroy() = 0;
};

struct WindowEvent {
  enum class Kind { CloseRequested, DragDrop };
  Kind kind;
  std::vector<std::filesystem::path> paths;  // DragDrop: the dropped local paths in order
  // CloseRequested: holds the close back (the window stays).
  std::function<void()> prevent_close;
};

struct RunEvent {
  enum class Kind { Opened };
  Kind kind;
  std::vector<std::string> urls;  // Opened: the URLs of the documents, in order
};

// The answer of a command: `ok` with the answer's JSON text, or a rejection whose JSON is the page's error.
using CommandResponder = std::function<void(bool ok, std::string json)>;
// Returns false for a command it does not know (the shell rejects it).
using CommandHandler = std::function<bool(App&, std::string_view name, nlohmann::json args, CommandResponder)>;
// A command a plugin serves itself ("plugin:NAME|COMMAND"); called on the main thread.
using PluginCommand = std::function<void(App&, nlohmann::json args, CommandResponder)>;
using SetupHook = std::function<Status(App&)>;
using WindowEventHandler = std::function<void(App&, Window&, const WindowEvent&)>;
using MenuEventHandler = std::function<void(App&, std::string_view id)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;
// A second launch: its arguments (the program first, raw bytes) and its working directory.
using SecondInstanceHandler =
    std::function<void(App&, std::vector<std::string> args, std::filesystem::path cwd)>;

class Plugin {
 public:
  virtual ~Plugin() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  [[nodiscard]] virtual Status init(App& app) = 0;
};

// The running application. Windows, the menu, dialogs and exit are for the main thread only (setup, the
// handlers, work queued with run_on_main); emit and the read-only accessors serve any thread. Debug builds
// stop with an assertion when a main-thread entry point is called elsewhere.
class App {
 public:
  virtual ~App() = default;

  template <typename T>
  [[nodiscard]] T& state() {
    const auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) fatal("state not managed: " + std::string(typeid(T).name()));
    return *static_cast<T*>(found->second.get());
  }

  [[nodiscard]] virtual const AppPaths& paths() const = 0;
  [[nodiscard]] virtual const AppContext& context() const = 0;
  [[nodiscard]] virtual AssetScope& asset_scope() = 0;

  [[nodiscard]] virtual Result<Window*> create_window(const WindowOptions& options) = 0;
  [[nodiscard]] virtual Window* window(std::string_view label) = 0;
  [[nodiscard]] virtual Status set_menu(const MenuBar& menu) = 0;

  // Delivers `event` to the page's listeners with `payload` (compact JSON); callable from any thread. Events
  // sent before the page has loaded wait for it. Fails when there is no window to deliver to.
  [[nodiscard]] virtual Status emit(std::string_view event, std::string payload) = 0;

  [[nodiscard]] virtual Dialogs& dialogs() = 0;

  // Whether a test drives this process (WebDriver may attach; native dialogs are answered by the test).
  [[nodiscard]] virtual bool automation() const = 0;

  // Ends the event loop; the process ends after it without running any close handling.
  virtual void exit() = 0;

  // Plugin services. Registers this process as the application's one instance: when another instance runs
  // already, hands this launch's arguments and working directory over to it and ends the process with the
  // hand-over's status; otherwise later launches reach `handler`.
  virtual void claim_single_instance(SecondInstanceHandler handler) = 0;
  // Lets the page's alert and confirm show native message dialogs.
  virtual void enable_script_dialogs() = 0;
  // Serves the page's command `name` before the application's own command handler sees it.
  virtual void add_plugin_command(std::string name, PluginCommand command) = 0;
  // The process's arguments, the program first, as raw bytes.
  [[nodiscard]] virtual const std::vector<std::string>& launch_arguments() const = 0;

  [[noreturn]] static void fatal(const std::string& message);

 protected:
  friend class Builder;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Registers a state reachable through App::state<T>(); a second registration of one type is fatal.
  template <typename T>
  Builder& manage(std::shared_ptr<T> value) {
    const auto [_, inserted] = states().emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) App::fatal("state managed twice: " + std::string(typeid(T).name()));
    return *this;
  }
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& on_menu_event(MenuEventHandler handler);
  Builder& invoke_handler(CommandHandler handler);

  // Initialises the plugins in order (the single-instance plugin may end a second launch there), runs the
  // setup hook and then the event loop; returns when the loop ends. A plugin or setup failure ends the
  // process with "error while running the application: ...".
  [[nodiscard]] int run(AppContext context, int argc, char** argv, RunEventHandler run_handler);

 private:
  std::map<std::type_index, std::shared_ptr<void>>& states();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace webshell
