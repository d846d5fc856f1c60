// The command set the page calls: one dispatcher that matches a command name, runs the quick commands on
// the calling thread (the main thread) and hands the long ones to tasks on the asynchronous runtime.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tavu/app_handle.hpp"

namespace tavu {

// The answer of a call: `ok` with the answer's compact JSON, or a rejection whose `json` is a JSON string
// holding the error text.
struct CommandOutcome {
  bool ok = false;
  std::string json;
};
// Called exactly once per taken call, from the main thread (inline commands) or a runtime worker thread
// (task commands); the shell forwards it to the main loop.
using CommandReply = std::function<void(CommandOutcome)>;

// True when `name` is one of the ten commands (the call is then answered through `reply`); false, with
// nothing read, locked or started, for any other name. Inline commands that meet a fatal stop end the process.
bool dispatch_command(AppHandle& app, std::string_view name, nlohmann::json args, CommandReply reply);

// "invalid args `{key}` for command `{command}`: {reason}"
[[nodiscard]] Error invalid_args(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace tavu
