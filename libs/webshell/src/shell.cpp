/*
 * Runs a desktop application on GTK and WebKitGTK. ShellApp wraps a GtkApplication and owns one
 * ShellWindow per label, each holding a WebKit view. The view loads its page through an app:
 * scheme served from GResources, and reads files through an asset: scheme filtered by an
 * AssetScope. Page scripts send commands on a script-message channel stamped with a per-process
 * random token; receive_command checks origin and token, routes to a plugin command or the command
 * handler, and a PendingReply carries the answer back on the main loop. Events flow the other way
 * through emit and are queued per window until its page has loaded. Builder collects plugins,
 * handlers and a setup hook, and run wires them into the app before entering the main loop.
 */
#include "webshell/shell.hpp"

#include <gtk/gtk.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "compat.hpp"
#include "dialogs_impl.hpp"
#include "logging/log.hpp"
#include "tavu_shared/json_writer.hpp"
#include "webshell/dispatch.hpp"
#include "webshell/mime.hpp"

namespace webshell {

// Script text injected at document start into every window; bridge_script expects it to contain
// the marker @TOKEN@ and puts the process token in its place.
extern const std::string_view kBridgeScript;

namespace {

// G_CALLBACK is a macro: a lambda with commas inside cannot pass through it.
template <typename F>
GCallback as_callback(F* function) {
  // GLib calls the result through this cast, so each lambda's parameter list must match the signal
  // it is connected to exactly.
  return reinterpret_cast<GCallback>(function);
}

// Log target for this file's messages.
constexpr std::string_view kTarget = "webshell";
// Name of the script-message channel registered on each window's content manager; it is also the
// detail of the signal connected in create_window.
constexpr const char* kChannel = "tavu";
// The page's origin: the prefix of every page URL, the origin checked in receive_command, and the
// value sent in the asset scheme's CORS header.
constexpr std::string_view kAppOrigin = "app://localhost";
// GResource prefix for page files: the request path "/index.html" is looked up as
// "/tavu/page/index.html".
constexpr const char* kPageResourceRoot = "/tavu/page";

template <typename T>
struct GFreeDeleter {
  // Lets unique_ptr release strings that GLib allocated for the caller.
  void operator()(T* pointer) const { g_free(pointer); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter<char>>;

struct UriDeleter {
  // Drops the reference g_uri_parse returned, so every exit from host_and_path releases the URI.
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Builds the per-process command token from 16 random bytes, rendered as 32 lowercase hex digits.
std::string random_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked, so the loop continues from the count already filled
  // until all 16 are set.
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    // Any failed call ends the process through fatal, which aborts; the channel is never started
    // without a token.
    if (got < 0) App::fatal("no random bytes for the page channel");
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // Each byte becomes two hex digits, high nibble first: the byte 0xA3 gives 'a' then '3'.
  for (const unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

// Only the first occurrence of the marker is replaced; the caller gets a fresh copy, and
// kBridgeScript itself is left unchanged.
std::string bridge_script(const std::string& token) {
  std::string script(kBridgeScript);
  const std::string marker = "@TOKEN@";
  script.replace(script.find(marker), marker.size(), token);
  return script;
}

// Finishes a scheme request with a zero-length text/plain body, used for every refusal; by default
// no extra headers are sent.
void respond_empty(WebKitURISchemeRequest* request, int status, const compat::Headers& headers = {}) {
  GInputStream* empty = g_memory_input_stream_new();
  compat::finish_scheme_request(request, status, empty, 0, "text/plain", headers);
  // Drops this function's own reference to the stream once the request has been handed it.
  g_object_unref(empty);
}

// GTK, WebKit and the JavaScript values of script messages belong to the thread that runs the main loop. The
// shell's entry points that touch them check it in debug builds: a call from a worker thread corrupts them
// without a word and crashes much later, far from its cause.
class MainThread {
 public:
  // True only on the thread that constructed this object.
  [[nodiscard]] bool current() const { return std::this_thread::get_id() == id_; }

 private:
  // Captured at construction, so the shell's objects must be built on the thread that then runs
  // the main loop.
  std::thread::id id_ = std::this_thread::get_id();
};

// Answers a command with {"ok", "value"} built in `js`. Main thread only.
void send_answer(JSCContext* js, WebKitScriptMessageReply* reply, bool ok, const std::string& json_value) {
  // For ok true and the value 42, the text becomes {"ok":true,"value":42}; the value is spliced in
  // as given and is not quoted.
  std::string text = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
  text += json_value;
  text += '}';
  // Parsing happens in the shell's own answer context; a null result means the text was not valid
  // JSON.
  JSCValue* result = jsc_value_new_from_json(js, text.c_str());
  if (result == nullptr) {
    // A handler's answer that is no JSON text (or not UTF-8) still settles the page's promise.
    jsc_context_clear_exception(js);
    logging::error(kTarget, "an answer is not JSON text, the command is rejected instead");
    webkit_script_message_reply_return_error_message(reply, "the answer is not JSON text");
    return;
  }
  // The reply takes the value; the local reference is then released.
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
}

// One command's way back to the page, shared by every copy of its responder. The reply belongs to the main
// thread: the answer, whichever thread gives it, is built and sent on the main loop, and the reply is released
// there too, also when the last copy of the responder goes unanswered (WebKit then answers undefined, which
// the bridge turns into a rejection). `js` is the shell's answer context, which outlives every reply.
class PendingReply {
 public:
  // The extra reference keeps the reply alive after the signal handler returns. Exactly one unref
  // balances it on the main loop: either the task posted by answer or the one posted by the
  // destructor.
  PendingReply(JSCContext* js, WebKitScriptMessageReply* reply) : js_(js), reply_(reply) {
    webkit_script_message_reply_ref(reply_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    // Once answered, the posted answer task owns the unref, so the destructor must not release the
    // reply a second time.
    if (answered_.load()) return;
    run_on_main([reply = reply_] { webkit_script_message_reply_unref(reply); });
  }

  // The first answer counts; later ones are dropped.
  void answer(bool ok, std::string json_value) {
    // exchange lets exactly one caller win, even when several threads answer at once; every later
    // answer returns here and is dropped.
    if (answered_.exchange(true)) return;
    // The task captures the raw pointers rather than this, because the PendingReply may be
    // destroyed before the main loop runs the task.
    run_on_main([js = js_, reply = reply_, ok, json_value = std::move(json_value)] {
      send_answer(js, reply, ok, json_value);
      webkit_script_message_reply_unref(reply);
    });
  }

 private:
  JSCContext* js_;
  WebKitScriptMessageReply* reply_;
  // Atomic because answer and the destructor can run on worker threads.
  std::atomic<bool> answered_{false};
};

class ShellApp;

// One top-level window. Its pointers are cleared by the GTK destroy handler in create_window, so a
// null window_ or view_ means the window has closed. The object itself stays in
// ShellApp::windows_, and the app reads its fields directly.
class ShellWindow : public Window {
 public:
  ShellWindow(ShellApp& app, std::string label) : app_(app), label_(std::move(label)) {}

  [[nodiscard]] const std::string& label() const override { return label_; }
  // These three calls do nothing once the window is closed.
  void unminimize() override {
    assert(main_thread_.current());
    if (window_ != nullptr) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  void show() override {
    assert(main_thread_.current());
    if (window_ != nullptr) gtk_widget_show(window_);
  }
  void set_focus() override {
    assert(main_thread_.current());
    if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
  }
  Status destroy() override {
    assert(main_thread_.current());
    // A closed window reports an error instead of destroying it twice.
    if (window_ == nullptr) return Error("the window " + label_ + " is already gone");
    // This triggers the destroy handler connected in create_window, which clears window_ and view_
    // and lowers the live-window count.
    gtk_widget_destroy(window_);
    return tavu_shared::kOk;
  }

  // Sends an event to this window's page. It is dropped when the view is gone, and queued in order
  // while the page is loading.
  void deliver(const std::string& event, const std::string& payload) {
    assert(main_thread_.current());
    if (view_ == nullptr) return;
    if (!page_loaded_) {
      // The queue is flushed by the load-changed handler once the load finishes.
      pending_.emplace_back(event, payload);
      return;
    }
    // Both strings are handed to the page's bridge function as they are; emit has already checked
    // that the payload is UTF-8.
    compat::call_page_function(view_, "window.__TAVU__.deliver(event, payload)", event, payload);
  }

  ShellApp& app_;
  std::string label_;
  MainThread main_thread_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menubar_ = nullptr;
  // Set to false when a load starts and to true when it finishes, so events sent during a
  // navigation wait for the new page.
  bool page_loaded_ = false;
  // Events waiting for the page, as (event, payload) pairs in the order they were sent.
  std::vector<std::pair<std::string, std::string>> pending_;
};

class ShellApp : public App {
 public:
  // Sets up the GtkApplication, its signals, paths, asset scope and dialogs. The token is drawn
  // once here and shared by every window this app creates.
  ShellApp(AppContext context, std::map<std::type_index, std::shared_ptr<void>> states, int argc, char** argv)
      : context_(std::move(context)), argc_(argc), argv_(argv), token_(random_token()) {
    states_ = std::move(states);
    for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
    const char* automation = std::getenv("TAVU_AUTOMATION");
    // Automation is on only when TAVU_AUTOMATION is exactly "1".
    automation_ = automation != nullptr && std::string_view(automation) == "1";
    // HANDLES_COMMAND_LINE routes later launches through on_command_line; HANDLES_OPEN delivers
    // opened files to on_open.
    gapp_ = gtk_application_new(context_.identifier.c_str(),
                                static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                               G_APPLICATION_HANDLES_OPEN));
    g_signal_connect(gapp_, "command-line", G_CALLBACK(on_command_line), this);
    g_signal_connect(gapp_, "open", G_CALLBACK(on_open), this);
    // GApplication warns when activate is emitted with no handler connected; this one does
    // nothing.
    g_signal_connect(gapp_, "activate", as_callback(+[](GApplication*, gpointer) {}), nullptr);
    auto resolved = resolve_app_paths(context_.identifier);
    // Without resolved paths the app cannot place its data, so the process aborts.
    if (!resolved.ok()) fatal("error while running the application: " + resolved.error().full_text());
    paths_ = std::move(resolved).value();
    // Each configured asset root is allowed in the scope that serve_asset_scheme consults.
    for (const auto& root : context_.asset_roots) scope_.allow(root);
    const char* answers = std::getenv("TAVU_TEST_DIALOGS");
    // Scripted answers are used only in automation mode and only when TAVU_TEST_DIALOGS is set and
    // non-empty.
    if (automation_ && answers != nullptr && *answers != '\0') {
      dialogs_ = scripted_dialogs(answers);
    } else {
      // The parent is found anew on each call: the first still-open window in label order, or
      // none. With a closed "about" and an open "main", "main" is used.
      dialogs_ = native_dialogs([this]() -> GtkWindow* {
        for (auto& [label, window] : windows_) {
          if (window->window_ != nullptr) return GTK_WINDOW(window->window_);
        }
        return nullptr;
      });
    }
  }

  // ---- App -------------------------------------------------------------------------------------------------

  [[nodiscard]] const AppPaths& paths() const override { return paths_; }
  [[nodiscard]] const AppContext& context() const override { return context_; }
  [[nodiscard]] AssetScope& asset_scope() override { return scope_; }
  // Dialogs drive GTK, so they are handed out only on the main thread.
  [[nodiscard]] Dialogs& dialogs() override {
    assert(main_thread_.current());
    return *dialogs_;
  }
  [[nodiscard]] bool automation() const override { return automation_; }
  [[nodiscard]] const std::vector<std::string>& launch_arguments() const override { return args_; }

  // Quitting makes g_application_run return, so run() returns too.
  void exit() override {
    assert(main_thread_.current());
    g_application_quit(G_APPLICATION(gapp_));
  }

  // Returns null both for unknown labels and for windows that have closed but are still listed.
  Window* window(std::string_view label) override {
    assert(main_thread_.current());
    const auto found = windows_.find(std::string(label));
    if (found == windows_.end() || found->second->window_ == nullptr) return nullptr;
    return found->second.get();
  }

  // Has no main-thread check: it reads only the atomic window count and checks the payload before
  // posting the delivery to the main loop. A window that closes before the task runs is skipped,
  // because deliver returns when view_ is null.
  Status emit(std::string_view event, std::string payload) override {
    if (live_windows_.load() == 0) return Error("no window to deliver the event to");
    // The payload is validated as UTF-8; the event name is not checked.
    if (!g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)) {
      return Error("event payload is not UTF-8");
    }
    run_on_main([this, event = std::string(event), payload = std::move(payload)] {
      for (auto& [label, window] : windows_) window->deliver(event, payload);
    });
    return tavu_shared::kOk;
  }

  // The menu is stored so that windows created later get it too; each open window's bar is rebuilt
  // now.
  Status set_menu(const MenuBar& menu) override {
    assert(main_thread_.current());
    menu_ = menu;
    has_menu_ = true;
    for (auto& [label, window] : windows_) {
      if (window->window_ != nullptr) attach_menu(*window);
    }
    return tavu_shared::kOk;
  }

  Result<Window*> create_window(const WindowOptions& options) override;

  // Registers with the session bus identity. When another instance already owns it, this launch
  // forwards its command line to that instance and the process exits here.
  void claim_single_instance(SecondInstanceHandler handler) override {
    second_instance_ = std::move(handler);
    register_application();
    if (g_application_get_is_remote(G_APPLICATION(gapp_))) {
      logging::debug(kTarget, "another instance runs: handing this launch over");
      // As a remote instance, run sends the arguments to the primary instance and returns its
      // status.
      const int status = g_application_run(G_APPLICATION(gapp_), argc_, argv_);
      // _exit skips stdio flushing, atexit handlers and destructors, so output is flushed by hand
      // first.
      std::fflush(nullptr);
      _exit(status);
    }
  }

  // Read when a window's signals are connected, so only windows created after this call get script
  // dialogs.
  void enable_script_dialogs() override { script_dialogs_ = true; }

  // Registering a name again replaces the earlier command.
  void add_plugin_command(std::string name, PluginCommand command) override {
    plugin_commands_[std::move(name)] = std::move(command);
  }

  // ---- Building and running --------------------------------------------------------------------------------

  void register_application() {
    // Safe to call repeatedly; claim_single_instance, Builder::run and run all call it.
    if (g_application_get_is_registered(G_APPLICATION(gapp_))) return;
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(gapp_), nullptr, &error)) {
      const std::string text = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      // Registration failure aborts the process, with GLib's message or a fallback text.
      fatal("error while running the application: cannot register: " + text);
    }
  }

  int run() {
    register_application();  // also initialises GTK (the application's startup)
    // Blocks in the main loop and returns the application's exit status.
    return g_application_run(G_APPLICATION(gapp_), argc_, argv_);
  }

  // These handlers are assigned by Builder::run before any plugin is initialised; any of them may
  // be empty.
  CommandHandler command_handler_;
  WindowEventHandler window_handler_;
  MenuEventHandler menu_handler_;
  RunEventHandler run_handler_;

 private:
  friend class ShellWindow;

  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    // The launch that started this instance was handled by setup; only later launches are hand-overs.
    if (!g_application_command_line_get_is_remote(line) || !self->second_instance_) return 0;
    // A remote launch's arguments are copied into owned strings before the GLib array is freed.
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args;
    for (gint i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    // An unknown working directory is passed on as an empty path.
    self->second_instance_(*self, std::move(args), cwd != nullptr ? std::filesystem::path(cwd) : std::filesystem::path());
    return 0;
  }

  // Collects the opened files as URIs; a file without a URI is skipped. The event goes to the run
  // handler, if one is set.
  static void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    RunEvent event{RunEvent::Kind::Opened, {}};
    for (gint i = 0; i < count; ++i) {
      GString_ uri(g_file_get_uri(files[i]));
      if (uri) event.urls.emplace_back(uri.get());
    }
    if (self->run_handler_) self->run_handler_(*self, event);
  }

  void ensure_web_context();
  JSCContext* answer_context();
  void attach_menu(ShellWindow& window);
  GtkWidget* render_menu(const MenuBar& menu);
  void serve_app_scheme(WebKitURISchemeRequest* request);
  void serve_asset_scheme(WebKitURISchemeRequest* request);
  void receive_command(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void show_about(const AboutMetadata& about);
  void connect_view_signals(ShellWindow& window);

  MainThread main_thread_;
  AppContext context_;
  AppPaths paths_;
  AssetScope scope_;
  int argc_;
  char** argv_;
  std::vector<std::string> args_;
  // Shared by every window's bridge script and compared against each incoming command.
  std::string token_;
  bool automation_ = false;
  bool script_dialogs_ = false;
  std::map<std::string, PluginCommand, std::less<>> plugin_commands_;
  GtkApplication* gapp_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  JSCContext* answer_context_ = nullptr;
  std::unique_ptr<Dialogs> dialogs_;
  SecondInstanceHandler second_instance_;
  // Entries are added by create_window and never removed, so pointers handed out as Window* stay
  // valid for the process's life.
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
  // Atomic because emit reads it from any thread, while the main loop raises and lowers it.
  std::atomic<int> live_windows_{0};
  MenuBar menu_;
  // Tells create_window whether a menu has been set yet.
  bool has_menu_ = false;
};

// ---- Schemes ----------------------------------------------------------------------------------------------

// Splits a scheme URL into host and (still encoded) path; none when it does not parse.
std::optional<std::pair<std::string, std::string>> host_and_path(const char* url) {
  GError* error = nullptr;
  UriPtr uri(g_uri_parse(url, G_URI_FLAGS_ENCODED, &error));
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  const char* host = g_uri_get_host(uri.get());
  return std::make_pair(std::string(host != nullptr ? host : ""), std::string(g_uri_get_path(uri.get())));
}

void ShellApp::serve_app_scheme(WebKitURISchemeRequest* request) {
  const auto parts = host_and_path(webkit_uri_scheme_request_get_uri(request));
  // Only the host localhost is served; every other request gets 404.
  if (!parts || parts->first != "localhost") return respond_empty(request, 404);
  auto path = percent_decode(parts->second);
  // The check for "/.." runs after decoding, so an encoded "%2e%2e" is refused too; a path that
  // fails to decode is refused as well.
  if (!path || path->find("/..") != std::string::npos) return respond_empty(request, 404);
  // An empty path or one ending in a slash gets index.html: "/docs/" is served as
  // "/docs/index.html".
  if (path->empty() || path->back() == '/') *path += "index.html";
  const std::string resource = kPageResourceRoot + *path;
  GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) {
    logging::debug(kTarget, "no page file {}", *path);
    return respond_empty(request, 404);
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // Each page response carries the context's Content-Security-Policy and no-cache. The length is
  // the exact resource size, and the MIME type comes from the path's extension.
  compat::finish_scheme_request(request, 200, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                mime_type_for(*path),
                                {{"Content-Security-Policy", context_.content_security_policy},
                                 {"Cache-Control", "no-cache"}});
  // Releases the local references once the request has the stream.
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Serves files the asset scope allows, reading them from disk as a stream.
void ShellApp::serve_asset_scheme(WebKitURISchemeRequest* request) {
  // The page reads assets across origins (app: to asset:), so every answer names the page's origin.
  const compat::Headers cors = {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}};
  const auto parts = host_and_path(webkit_uri_scheme_request_get_uri(request));
  // Error answers carry the CORS header too, so the page can read their status.
  if (!parts || parts->first != "localhost") return respond_empty(request, 403, cors);
  // The scope sees the path still percent-encoded. Any status other than 200 is sent back as it
  // is, with an empty body.
  const AssetDecision decision = scope_.decide(parts->second);
  if (decision.status != 200) {
    logging::debug(kTarget, "asset request refused with {}: {}", decision.status, parts->second);
    return respond_empty(request, decision.status, cors);
  }
  GFile* file = g_file_new_for_path(decision.file.c_str());
  GError* error = nullptr;
  // The size is asked of the opened stream only; when the query fails the length is sent as -1.
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  GFileInfo* info = stream != nullptr ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                                        nullptr, nullptr)
                                      : nullptr;
  // A file that cannot be opened is answered with 404, even though the scope accepted its path.
  if (stream == nullptr) {
    g_clear_error(&error);
    g_object_unref(file);
    return respond_empty(request, 404, cors);
  }
  const gint64 size = info != nullptr ? g_file_info_get_size(info) : -1;
  // The MIME type follows the resolved file's name, not the requested path.
  compat::finish_scheme_request(request, 200, G_INPUT_STREAM(stream), size, mime_type_for(decision.file.native()), cors);
  if (info != nullptr) g_object_unref(info);
  g_object_unref(stream);
  g_object_unref(file);
}

// Builds the shared web context once, on the first create_window. Its storage lives under the data
// and cache directories, both schemes are registered before any view loads, and automation is
// enabled when asked.
void ShellApp::ensure_web_context() {
  if (web_context_ != nullptr) return;
  web_context_ = compat::new_persistent_context((paths_.data / "webview").native(),
                                                (paths_.cache / "webview").native());
  webkit_web_context_register_uri_scheme(
      web_context_, "app",
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<ShellApp*>(data)->serve_app_scheme(request); },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      web_context_, "asset",
      [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<ShellApp*>(data)->serve_asset_scheme(request);
      },
      this, nullptr);
  if (!context_.languages.empty()) {
    std::vector<const gchar*> languages;
    // The pointers refer to context_.languages, which outlives the call; the array ends with the
    // null that WebKit expects.
    for (const std::string& language : context_.languages) languages.push_back(language.c_str());
    languages.push_back(nullptr);
    webkit_web_context_set_preferred_languages(web_context_, languages.data());
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Both schemes count as secure and CORS-enabled, so a page at app: can fetch from asset: across
  // origins.
  for (const char* scheme : {"app", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     as_callback(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       // A WebDriver session drives the window labelled "main". It gets null when
                       // there is no such window; once that window has closed, its view_ is null
                       // as well.
                       g_signal_connect(session, "create-web-view",
                                        as_callback(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          auto* app = static_cast<ShellApp*>(self);
                                          auto found = app->windows_.find("main");
                                          if (found == app->windows_.end()) return nullptr;
                                          return found->second->view_;
                                        }),
                                        data);
                     }),
                     this);
  }
}

// ---- Commands ---------------------------------------------------------------------------------------------

// Answers are built in a JavaScript context of the shell's own, made when the first command arrives (one made
// earlier, before WebKit had set up its own, kept script messages from arriving at all) and kept for the
// process's life.
// The context a message arrives in is WebKit's, which lets it go after ten idle seconds; holding it for an
// answer that comes later (a long optimisation) left the last reference with the shell, and releasing it tore
// its virtual machine down outside WebKit, which can segfault inside JavaScriptCore as it frees its strings.
JSCContext* ShellApp::answer_context() {
  // The context is made lazily on the first command and never released.
  assert(main_thread_.current());
  if (answer_context_ == nullptr) answer_context_ = jsc_context_new();
  return answer_context_;
}

void ShellApp::receive_command(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  assert(main_thread_.current());
  JSCContext* js = answer_context();
  const char* uri = window.view_ != nullptr ? webkit_web_view_get_uri(window.view_) : nullptr;
  // The check uses the view's current URI, so a message from a page at any other URL is refused.
  const bool own_origin = uri != nullptr && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
  GString_ text(jsc_value_to_json(value, 0));
  // Parsing without exceptions turns invalid text into a discarded value, which fails the
  // is_object check below.
  const nlohmann::json message =
      text ? nlohmann::json::parse(text.get(), nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
  if (!own_origin || !message.is_object() || !message.contains("token") || message["token"] != token_ ||
      !message.contains("command") || !message["command"].is_string()) {
    logging::warn(kTarget, "a command from outside the page was refused");
    // Refusals are answered at once on this thread, without a PendingReply.
    return send_answer(js, reply, false, "\"command refused\"");
  }
  const std::string name = message["command"].get<std::string>();
  // A message without args passes an empty object.
  nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
  // Shared so that copies of the responder can be kept or passed to other threads. When the last
  // copy goes unanswered, the reply is released on the main loop.
  auto pending = std::make_shared<PendingReply>(js, reply);
  CommandResponder responder = [pending](bool ok, std::string json_value) {
    pending->answer(ok, std::move(json_value));
  };
  // A plugin command hides a handler command of the same name.
  if (const auto plugin = plugin_commands_.find(name); plugin != plugin_commands_.end()) {
    plugin->second(*this, std::move(args), responder);
    return;
  }
  bool known = false;
  // The handler returns whether it knows the name. If it answers and still returns false, the
  // rejection below is dropped, because only the first answer counts.
  if (command_handler_) known = command_handler_(*this, name, std::move(args), responder);
  if (!known) {
    std::string rejection;
    // The text is written as a JSON string: for "foo" the value is "command foo not found",
    // quoted.
    tavu_shared::json::append_json_string(rejection, "command " + name + " not found");
    responder(false, std::move(rejection));
  }
}

// ---- Windows and menus ------------------------------------------------------------------------------------

GtkWidget* ShellApp::render_menu(const MenuBar& menu) {
  // Builds a fresh GTK menu bar from the description. About and Quit items take their labels from
  // the product name, so for a product named Notes they read "About Notes" and "Quit Notes".
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& submenu : menu.submenus) {
    GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
    gtk_widget_set_sensitive(title, submenu.enabled ? TRUE : FALSE);
    GtkWidget* items = gtk_menu_new();
    for (const MenuItem& item : submenu.items) {
      std::string label = item.text;
      if (item.kind == MenuItem::Kind::About) label = "About " + context_.product_name;
      if (item.kind == MenuItem::Kind::Quit) label = "Quit " + context_.product_name;
      GtkWidget* widget = gtk_menu_item_new_with_label(label.c_str());
      gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
      // Each widget gets its own heap copy of the item and the app pointer. The destroy notify
      // deletes it when the closure is released together with the widget.
      struct Action {
        ShellApp* app;
        MenuItem item;
      };
      g_signal_connect_data(
          widget, "activate", as_callback(+[](GtkMenuItem*, gpointer data) {
            auto* action = static_cast<Action*>(data);
            switch (action->item.kind) {
              case MenuItem::Kind::About:
                // An About item without metadata shows an empty About dialog.
                action->app->show_about(action->item.about.value_or(AboutMetadata{}));
                break;
              case MenuItem::Kind::Quit:
                action->app->exit();
                break;
              case MenuItem::Kind::Plain:
                if (action->app->menu_handler_) action->app->menu_handler_(*action->app, action->item.id);
                break;
            }
          }),
          new Action{this, item}, [](gpointer data, GClosure*) { delete static_cast<Action*>(data); },
          GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(items), widget);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
  }
  return bar;
}

void ShellApp::attach_menu(ShellWindow& window) {
  // The old bar is destroyed first, so repeated set_menu calls never stack bars.
  if (window.menubar_ != nullptr) gtk_widget_destroy(window.menubar_);
  window.menubar_ = render_menu(menu_);
  gtk_box_pack_start(GTK_BOX(window.box_), window.menubar_, FALSE, FALSE, 0);
  // pack_start puts the bar after the view packed earlier, so it is moved to position 0 to sit
  // above the page.
  gtk_box_reorder_child(GTK_BOX(window.box_), window.menubar_, 0);
  gtk_widget_show_all(window.menubar_);
}

// Opens a non-modal About dialog, kept above the "main" window when that window is open. The
// dialog destroys itself on any response, and the credits form one section with a single entry.
void ShellApp::show_about(const AboutMetadata& about) {
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* box = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(box, about.name.c_str());
  gtk_about_dialog_set_version(box, about.version.c_str());
  if (!about.website.empty()) gtk_about_dialog_set_website(box, about.website.c_str());
  if (!about.website_label.empty()) gtk_about_dialog_set_website_label(box, about.website_label.c_str());
  if (!about.credits.empty()) {
    const char* people[] = {about.credits.c_str(), nullptr};
    gtk_about_dialog_add_credit_section(box, "Credits", people);
  }
  if (Window* main = window("main")) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(static_cast<ShellWindow*>(main)->window_));
  }
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// Connects the per-view handlers: the event queue is flushed when a load finishes, navigation
// stays on the page, the context menu is pruned, and alert and confirm are optionally shown
// through the shell's dialogs.
void ShellApp::connect_view_signals(ShellWindow& window) {
  WebKitWebView* view = window.view_;
  g_signal_connect(view, "load-changed", as_callback(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<ShellWindow*>(data);
                     // Events sent while a navigation is in progress are queued rather than sent
                     // to the outgoing page.
                     if (event == WEBKIT_LOAD_STARTED) self->page_loaded_ = false;
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     self->page_loaded_ = true;
                     // The queue is moved out before delivery; clear leaves the moved-from vector
                     // in a known empty state.
                     auto pending = std::move(self->pending_);
                     self->pending_.clear();
                     for (auto& [name, payload] : pending) self->deliver(name, payload);
                   }),
                   &window);
  // The page stays the page: no navigation elsewhere, no new windows.
  g_signal_connect(view, "decide-policy",
                   as_callback(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     // Requests to open a new window are always ignored.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     // Other decisions, such as responses, keep WebKit's default handling.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     const std::string_view target = uri != nullptr ? uri : "";
                     // Only pages under the app origin and about:blank may load; everything else
                     // is refused and logged.
                     if (target.starts_with("app://localhost/") || target == "about:blank") return FALSE;
                     logging::warn(kTarget, "navigation away from the page refused: {}", target);
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);
  // Returning null means no new web view is ever created.
  g_signal_connect(view, "create", as_callback(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // The context menu keeps editing only: nothing that reloads or leaves the page.
  g_signal_connect(view, "context-menu",
                   as_callback(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean {
                     // The list is copied because removing items changes the menu's own list
                     // during the walk.
                     GList* items = g_list_copy(webkit_context_menu_get_items(menu));
                     for (GList* entry = items; entry != nullptr; entry = entry->next) {
                       auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
                       switch (webkit_context_menu_item_get_stock_action(item)) {
                         case WEBKIT_CONTEXT_MENU_ACTION_COPY:
                         case WEBKIT_CONTEXT_MENU_ACTION_CUT:
                         case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
                         case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
                         case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
                         case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                         case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
                         case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
                         case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
                         case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
                         case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
                           break;
                         default:
                           webkit_context_menu_remove(menu, item);
                       }
                     }
                     g_list_free(items);
                     // When nothing is left, returning TRUE suppresses the menu entirely.
                     return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
                   }),
                   nullptr);
  // Only views created after enable_script_dialogs have this handler.
  if (script_dialogs_) {
    g_signal_connect(view, "script-dialog",
                     as_callback(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) -> gboolean {
                       auto* self = static_cast<ShellApp*>(data);
                       const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
                       // Prompts and other dialog types keep WebKit's default handling.
                       if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
                       // The extra reference keeps the dialog alive until the answer callback
                       // closes it.
                       webkit_script_dialog_ref(dialog);
                       MessageOptions options;
                       options.title = self->context_.product_name;
                       options.message = webkit_script_dialog_get_message(dialog);
                       if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) options.cancel_label = "Cancel";
                       // Answered after this handler has returned: WebKit expects a handled dialog to close later.
                       run_on_main([self, options, dialog, type] {
                         self->dialogs_->message(options, [dialog, type](bool confirmed) {
                           if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                             webkit_script_dialog_confirm_set_confirmed(dialog, confirmed ? TRUE : FALSE);
                           }
                           webkit_script_dialog_close(dialog);
                           webkit_script_dialog_unref(dialog);
                         });
                       });
                       return TRUE;
                     }),
                     this);
  }
}

// Creates, shows and starts loading a window. The ShellWindow is heap-allocated before any signal
// is connected, so the pointers handed to the handlers stay valid after it moves into windows_. A
// label cannot be reused, even after its window has closed, because entries are never removed.
Result<Window*> ShellApp::create_window(const WindowOptions& options) {
  assert(main_thread_.current());
  if (windows_.contains(options.label)) return Error("a window labelled " + options.label + " exists already");
  ensure_web_context();
  auto window = std::make_unique<ShellWindow>(*this, options.label);
  ShellWindow& shell_window = *window;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge script goes first, then the caller's script; both run at document start in the top
  // frame only, and an empty source is skipped.
  for (const std::string& source : {bridge_script(token_), options.initialization_script}) {
    if (source.empty()) continue;
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // The channel is registered before its detailed signal,
  // script-message-with-reply-received::tavu, is connected.
  compat::register_reply_channel(content, kChannel);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                   as_callback(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* target = static_cast<ShellWindow*>(data);
                     // An exception must not unwind through GLib's C frames, so it ends the
                     // process instead.
                     try {
                       target->app_.receive_command(*target, value, reply);
                     } catch (const std::exception& failure) {
                       fatal(std::string("command handling failed: ") + failure.what());
                     }
                     // TRUE tells WebKit the message is handled and the reply is answered later.
                     return TRUE;
                   }),
                   &shell_window);

  shell_window.view_ = compat::new_web_view(web_context_, content, automation_);
  // The view keeps the content manager, so the local reference is released.
  g_object_unref(content);
  shell_window.window_ = gtk_application_window_new(gapp_);
  GtkWindow* gtk_window = GTK_WINDOW(shell_window.window_);
  gtk_window_set_title(gtk_window, options.title.c_str());
  shell_window.box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(shell_window.window_), shell_window.box_);
  // The menu is packed before the view, so a set menu sits on top of every new window.
  if (has_menu_) attach_menu(shell_window);
  GtkWidget* view_widget = GTK_WIDGET(shell_window.view_);
  gtk_widget_set_size_request(view_widget, options.min_width, options.min_height);
  gtk_box_pack_start(GTK_BOX(shell_window.box_), view_widget, TRUE, TRUE, 0);
  int menu_height = 0;
  if (shell_window.menubar_ != nullptr) gtk_widget_get_preferred_height(shell_window.menubar_, nullptr, &menu_height);
  // The menu's height is added so the page area gets the requested height: a height of 600 with a
  // 28-pixel bar gives a window of 628.
  gtk_window_set_default_size(gtk_window, options.width, options.height + menu_height);
  connect_view_signals(shell_window);

  g_signal_connect(shell_window.window_, "delete-event",
                   as_callback(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<ShellWindow*>(data);
                     // The handler calls the hold callback to keep the window open; returning TRUE
                     // stops GTK's default destruction.
                     bool held = false;
                     WindowEvent event{WindowEvent::Kind::CloseRequested, {}, [&held] { held = true; }};
                     if (self->app_.window_handler_) self->app_.window_handler_(self->app_, *self, event);
                     // A handler that closed the window itself has destroyed it already.
                     return held || self->window_ == nullptr ? TRUE : FALSE;
                   }),
                   &shell_window);
  g_signal_connect(shell_window.window_, "destroy", as_callback(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<ShellWindow*>(data);
                     // The nulled pointers mark the window as closed for every other method;
                     // pending events are dropped.
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     self->pending_.clear();
                     --self->app_.live_windows_;
                   }),
                   &shell_window);
  // Drops go to the window, not to WebKit (which would navigate to the dropped file).
  g_signal_connect(shell_window.window_, "drag-data-received",
                   as_callback(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint,
                                  guint, gpointer data) {
                     auto* self = static_cast<ShellWindow*>(data);
                     gchar** uris = gtk_selection_data_get_uris(selection);
                     // A drop that carries no URI list is ignored.
                     if (uris == nullptr) return;
                     WindowEvent event{WindowEvent::Kind::DragDrop, {}, {}};
                     for (gchar** uri = uris; *uri != nullptr; ++uri) {
                       // URIs that do not name local files are skipped.
                       GString_ path(g_filename_from_uri(*uri, nullptr, nullptr));
                       if (path) event.paths.emplace_back(path.get());
                     }
                     g_strfreev(uris);
                     if (self->app_.window_handler_) self->app_.window_handler_(self->app_, *self, event);
                   }),
                   &shell_window);

  gtk_widget_show_all(shell_window.window_);
  // WebKit's own drop handling is removed from the view, and the window becomes the target for URI
  // lists, copied.
  gtk_drag_dest_unset(view_widget);
  static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(shell_window.window_, GTK_DEST_DEFAULT_ALL, &uri_list, 1, GDK_ACTION_COPY);
  // Counted only once the window is fully set up, so emit sees it from now on.
  ++live_windows_;

  const std::string url = std::string(kAppOrigin) + "/" + options.page;
  webkit_web_view_load_uri(shell_window.view_, url.c_str());
  Window* result = window.get();
  windows_.emplace(options.label, std::move(window));
  return result;
}

}  // namespace

// Logs the message, writes it to stderr, flushes every stream and aborts; it never returns.
void App::fatal(const std::string& message) {
  logging::error("webshell", "{}", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::abort();
}

// ---- Builder ----------------------------------------------------------------------------------------------

struct Builder::Impl {
  // The states, plugins and handlers collected before run, which moves or reads them into the app.
  std::map<std::type_index, std::shared_ptr<void>> states;
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup;
  WindowEventHandler window_handler;
  MenuEventHandler menu_handler;
  CommandHandler command_handler;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;

std::map<std::type_index, std::shared_ptr<void>>& Builder::states() { return impl_->states; }

// Plugins are kept in the order added and initialised in that order by run.
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  impl_->plugins.push_back(std::move(plugin));
  return *this;
}
// Calling any of these setters again replaces the earlier hook or handler.
Builder& Builder::setup(SetupHook hook) {
  impl_->setup = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  impl_->window_handler = std::move(handler);
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  impl_->menu_handler = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  impl_->command_handler = std::move(handler);
  return *this;
}

// Builds the app and runs it. The order is: handlers, then plugin init, then registration (which
// also starts GTK), then the default icon, then the setup hook, and finally the main loop.
int Builder::run(AppContext context, int argc, char** argv, RunEventHandler run_handler) {
  // The application lives until the process ends; nothing tears it down on the way out.
  auto* app = new ShellApp(std::move(context), std::move(impl_->states), argc, argv);
  app->window_handler_ = std::move(impl_->window_handler);
  app->menu_handler_ = std::move(impl_->menu_handler);
  app->command_handler_ = std::move(impl_->command_handler);
  app->run_handler_ = std::move(run_handler);
  // Every plugin sees the handlers already in place; the first failure aborts the process.
  for (const auto& plugin : impl_->plugins) {
    const Status initialised = plugin->init(*app);
    if (!initialised.ok()) {
      App::fatal("error while running the application: plugin " + std::string(plugin->name()) + ": " +
                 initialised.error().full_text());
    }
  }
  app->register_application();
  // The icon path is relative to the resource directory; a missing icon only logs a warning.
  if (!app->context().icon_file.empty()) {
    const std::filesystem::path icon = app->paths().resource / app->context().icon_file;
    if (!gtk_window_set_default_icon_from_file(icon.c_str(), nullptr)) {
      logging::warn(kTarget, "no application icon at {}", icon.native());
    }
  }
  // Setup runs after registration, so GTK is ready for the windows it creates; a failed setup
  // aborts.
  if (impl_->setup) {
    const Status done = impl_->setup(*app);
    if (!done.ok()) App::fatal("error while running the application: " + done.error().full_text());
  }
  // Returns the main loop's exit status.
  return app->run();
}

}  // namespace webshell
