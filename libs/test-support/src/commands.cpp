/*
 * Runs shell commands through popen and reads standard output to its end; command_output drops
 * standard error and turns any nonzero status into nothing, and shell_quoted builds single-quoted
 * words for command lines.
 */
#include "tavu_test/commands.hpp"

#include <cstdio>
#include <memory>

namespace tavu_test {

CommandResult run_command(const std::string& command) {
  struct Closer {
    void operator()(FILE* pipe) const { pclose(pipe); }
  };
  CommandResult result;
  std::unique_ptr<FILE, Closer> pipe(popen(command.c_str(), "r"));
  if (!pipe) return result;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) result.output.append(buffer, n);
  // Released first, so the Closer does not close the pipe a second time.
  result.status = pclose(pipe.release());
  return result;
}

std::optional<std::string> command_output(const std::string& command) {
  CommandResult result = run_command(command + " 2>/dev/null");
  if (result.status != 0) return std::nullopt;
  return std::move(result.output);
}

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // A quote ends the quoting, is escaped and reopens it: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace tavu_test
