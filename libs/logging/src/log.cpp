/*
 * Implements the facade over one process-wide Logger, created on the first call to logger(). Its
 * maximum level is an atomic int that enabled() reads without locking. The sink list is guarded by
 * a mutex. write() checks the level again, then calls each sink in order under that lock, so sinks
 * run one at a time. set_sinks swaps the whole list under the same lock.
 */
#include "logging/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace logging {
namespace {

// Any unset or unrecognised value falls back to Warn, so "warn" itself and a misspelling such as
// "warning" both give Warn.
Level level_from_environment() {
  const char* value = std::getenv("TAVU_LOG");
  const std::string_view text = value ? value : "warn";
  if (text == "off") return Level::Off;
  if (text == "error") return Level::Error;
  if (text == "info") return Level::Info;
  if (text == "debug") return Level::Debug;
  if (text == "trace") return Level::Trace;
  return Level::Warn;
}

struct Logger {
  // Read from TAVU_LOG only once, when logger() first builds the static instance; later changes to
  // the variable have no effect, only set_max_level does.
  std::atomic<int> max_level{static_cast<int>(level_from_environment())};
  std::mutex mutex;
  std::vector<Sink> sinks{write_to_stderr};
};

Logger& logger() {
  static Logger instance;
  return instance;
}

}  // namespace

bool enabled(Level level) {
  // Off is 0, so without the first test a max level of Off would still pass Off records (0 <= 0).
  return level != Level::Off && static_cast<int>(level) <= logger().max_level.load(std::memory_order_relaxed);
}

void set_max_level(Level level) { logger().max_level.store(static_cast<int>(level)); }

Level max_level() { return static_cast<Level>(logger().max_level.load()); }

void set_sinks(std::vector<Sink> sinks) {
  std::lock_guard lock(logger().mutex);
  logger().sinks = std::move(sinks);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  const Record record{level, target, message};
  std::lock_guard lock(logger().mutex);
  for (const auto& sink : logger().sinks) sink(record);
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

void write_to_stderr(const Record& record) {
  const std::string line = fmt::format("[{} {}] {}\n", level_name(record.level), record.target, record.message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string format_duration(std::chrono::nanoseconds span) {
  // A negative count clamps to 0, which picks no unit and prints "0ns".
  const auto total = span.count() < 0 ? 0 : static_cast<unsigned long long>(span.count());
  unsigned long long unit = 1;
  std::string_view symbol = "ns";
  int digits = 0;
  if (total >= 1'000'000'000ULL) {
    unit = 1'000'000'000ULL, symbol = "s", digits = 9;
  } else if (total >= 1'000'000ULL) {
    unit = 1'000'000ULL, symbol = "ms", digits = 6;
  } else if (total >= 1'000ULL) {
    unit = 1'000ULL, symbol = "µs", digits = 3;
  }
  std::string text = std::to_string(total / unit);
  if (digits > 0) {
    // Zero-padded to the unit's digits before trimming: 12,034,000ns gives 12 and "034000",
    // trimmed to "12.034ms"; 1,000,000,001ns keeps "000000001".
    std::string fraction = fmt::format("{:0{}}", total % unit, digits);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
  }
  text += symbol;
  return text;
}

}  // namespace logging
