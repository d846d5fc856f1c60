// Shell commands run by tests: the independent tools (ImageMagick, the webp and PNG tools) that read what
// we write.
#pragma once

#include <optional>
#include <string>

namespace tavu_test {

struct CommandResult {
  int status = -1;  // as pclose gives it; 0 is success
  std::string output;
};

// Runs `command` in the shell with its standard output captured; its complaints go where the test's go
// unless the command redirects them ("2>&1" keeps them in the output).
[[nodiscard]] CommandResult run_command(const std::string& command);

// The standard output of a shell command, its complaints dropped; nothing when it fails.
[[nodiscard]] std::optional<std::string> command_output(const std::string& command);

// `text` (a path converts) as one word of a shell command line.
[[nodiscard]] std::string shell_quoted(const std::string& text);

}  // namespace tavu_test
