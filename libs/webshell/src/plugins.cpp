/*
 * Provides the shell's built-in plugins and the rotating log file they can write to. Each plugin
 * is created by a factory below and does its work in init, which receives the App: claiming
 * single-instance handling, logging the file-access roots, enabling script dialogs plus a message
 * command, or installing logging sinks. LogFile appends formatted records under a mutex and moves
 * a full file aside before writing.
 */
#include "webshell/plugins.hpp"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <system_error>

#include "tavu_shared/json.hpp"

namespace webshell {
namespace {

using tavu_shared::kOk;

class SingleInstancePlugin : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceHandler handler) : handler_(std::move(handler)) {}
  [[nodiscard]] std::string_view name() const override { return "single-instance"; }
  Status init(App& app) override {
    // The handler is moved into the App, so the plugin keeps none afterwards.
    app.claim_single_instance(std::move(handler_));
    return kOk;
  }

 private:
  SecondInstanceHandler handler_;
};

class FileAccessPlugin : public Plugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "fs"; }
  Status init(App& app) override {
    const AppPaths& paths = app.paths();
    // The roots are only written to the debug log here; the downloads folder joins them only when
    // GLib knows one.
    std::vector<std::filesystem::path> scope = {g_get_user_cache_dir(), g_get_tmp_dir(), paths.cache,
                                                paths.config, paths.data, paths.local_data, paths.log};
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) scope.emplace_back(downloads);
    for (const auto& root : scope) logging::debug("webshell", "file-access scope: {}/**", root.native());
    return kOk;
  }
};

// The page's own message dialog: {message, title, okLabel, cancelLabel, kind} answered with the label of the
// button the user pressed (closing the dialog counts as the cancel button).
void show_message_dialog(App& app, const nlohmann::json& args, const CommandResponder& respond) {
  auto text = [&args](const char* key) {
    const auto found = args.find(key);
    // Missing keys and non-string values both read as an empty string.
    return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  MessageOptions options;
  options.message = text("message");
  options.title = text("title");
  options.ok_label = text("okLabel");
  options.cancel_label = text("cancelLabel");
  options.warning = text("kind") == "warning";
  // The labels for the reply are taken before `options` is moved into the call; with okLabel
  // "Save" and no cancelLabel the page gets "Save" when confirmed and "Cancel" otherwise.
  const std::string ok = options.ok_label.empty() ? "Ok" : options.ok_label;
  const std::string cancel = options.cancel_label.empty() ? "Cancel" : options.cancel_label;
  app.dialogs().message(std::move(options), [respond, ok, cancel](bool confirmed) {
    std::string label;
    // The label is sent as a JSON string literal, quotes and escapes included.
    tavu_shared::json::append_json_string(label, confirmed ? ok : cancel);
    respond(true, std::move(label));
  });
}

class DialogPlugin : public Plugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "dialog"; }
  Status init(App& app) override {
    app.enable_script_dialogs();
    app.add_plugin_command("plugin:dialog|message", [](App& shell, nlohmann::json args, CommandResponder respond) {
      show_message_dialog(shell, args, respond);
    });
    return kOk;
  }
};

class LogPlugin : public Plugin {
 public:
  explicit LogPlugin(LogConfig config) : config_(std::move(config)) {}
  [[nodiscard]] std::string_view name() const override { return "log"; }
  Status init(App& app) override {
    std::vector<logging::Sink> sinks;
    if (config_.to_log_dir) {
      std::error_code error;
      std::filesystem::create_directories(app.paths().log, error);
      // Failing here returns before set_sinks, so the sinks already installed stay in place.
      if (error) return Error("cannot create the log directory " + app.paths().log.native() + ": " + error.message());
      // Shared ownership keeps the file alive for as long as any copy of the sink exists.
      auto file = std::make_shared<LogFile>(app.paths().log / config_.file_name, config_.max_file_size);
      sinks.emplace_back([file](const logging::Record& record) { file->write(record); });
    }
    if (config_.to_stderr) sinks.emplace_back(logging::write_to_stderr);
    if (config_.to_page) {
      // The sink holds `app` by reference, so the App must outlive the installed sinks.
      sinks.emplace_back([&app](const logging::Record& record) {
        tavu_shared::json::Writer payload;
        payload.begin_object();
        payload.key("level");
        payload.unsigned_number(static_cast<std::uint64_t>(record.level));
        payload.key("message");
        payload.string(record.message);
        payload.end_object();
        (void)app.emit("log://log", payload.take());  // no window yet: the record stays in the other targets
      });
    }
    logging::set_sinks(std::move(sinks));
    logging::set_max_level(config_.level);
    return kOk;
  }

 private:
  LogConfig config_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler handler) {
  return std::make_unique<SingleInstancePlugin>(std::move(handler));
}
std::unique_ptr<Plugin> file_access_plugin() { return std::make_unique<FileAccessPlugin>(); }
std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }
std::unique_ptr<Plugin> log_plugin(LogConfig config) { return std::make_unique<LogPlugin>(std::move(config)); }

// ---- The log file -----------------------------------------------------------------------------------------

struct LogFile::Impl {
  std::filesystem::path path;
  std::uintmax_t max_size;
  std::mutex mutex;
};

LogFile::LogFile(std::filesystem::path path, std::uintmax_t max_size) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(path);
  impl_->max_size = max_size;
}
LogFile::~LogFile() = default;

void LogFile::write(const logging::Record& record) {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // The stamp has a fixed 22-character form such as "[YYYY-MM-DD][HH:MM:SS]", well inside the
  // 32-byte buffer.
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &local);
  std::string line = stamp;
  line += '[';
  line += record.target;
  line += "][";
  line += logging::level_name(record.level);
  line += "] ";
  line += record.message;
  line += '\n';

  // The line is built before locking, so only the size check, rotation and append are serialised.
  const std::lock_guard lock(impl_->mutex);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(impl_->path, error);
  // With a limit of 1000 bytes, a 990-byte file and a 20-byte line, 1010 exceeds it and the file
  // becomes path.old, replacing any earlier one; a missing file skips the check.
  if (!error && size + line.size() > impl_->max_size) {
    std::filesystem::rename(impl_->path, impl_->path.native() + ".old", error);
  }
  // Opening in append mode creates the file again after a rotation.
  std::ofstream out(impl_->path, std::ios::app | std::ios::binary);
  out << line;
}

}  // namespace webshell
