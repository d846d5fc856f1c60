// The shell's four plugins, initialised in the order they are added: single-instance hand-over, file access,
// native dialogs and logging.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "logging/log.hpp"
#include "webshell/shell.hpp"

namespace webshell {

[[nodiscard]] std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler handler);

// The file-access scope: the user's cache, temporary and downloads directories and the application's own
// directories. The page is given no file-access command, so the scope is only recorded (at Debug level).
[[nodiscard]] std::unique_ptr<Plugin> file_access_plugin();

[[nodiscard]] std::unique_ptr<Plugin> dialog_plugin();

struct LogConfig {
  logging::Level level = logging::Level::Debug;
  std::uintmax_t max_file_size = 40'000;  // the file is moved to "<name>.old" when a record would pass it
  std::string file_name = "tavu.log";
  bool to_log_dir = true;
  bool to_stderr = true;
  bool to_page = true;  // "log://log" events with {"level", "message"}
};
[[nodiscard]] std::unique_ptr<Plugin> log_plugin(LogConfig config);

// The file target on its own: appends "[date][time][target][LEVEL] message" lines to `path`, moving the file
// to `path`.old first when the line would make it larger than `max_size`.
class LogFile {
 public:
  LogFile(std::filesystem::path path, std::uintmax_t max_size);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  void write(const logging::Record& record);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace webshell
