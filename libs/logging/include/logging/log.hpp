// The logging facade: records with a level and a target (the module that wrote them), handed to the
// sinks that the process installed. Until a sink is installed records go to standard error, and only
// those at or above the level named by the TAVU_LOG environment variable (default: warn).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace logging {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

using Sink = std::function<void(const Record&)>;

[[nodiscard]] bool enabled(Level level);
void set_max_level(Level level);
[[nodiscard]] Level max_level();

// Replaces the default standard-error sink by the given sinks (called once at start-up, before threads).
void set_sinks(std::vector<Sink> sinks);

void write(Level level, std::string_view target, std::string_view message);

[[nodiscard]] std::string_view level_name(Level level);

// Standard-error line: "[LEVEL target] message".
void write_to_stderr(const Record& record);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}

// A time span in the largest fitting unit among s, ms, µs and ns, fraction without trailing zeros
// ("1.5s", "12.034ms", "800ns"); negative spans print as "0ns".
[[nodiscard]] std::string format_duration(std::chrono::nanoseconds span);

}  // namespace logging
