// Runs a program as a child process and collects what it writes.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaflow {

struct ChildCommand {
  // Started as given when it contains a "/", else looked up in the directories of PATH.
  std::string program;
  std::vector<std::string> args;  // without the program name
  // The child's working directory; the caller's when not set. A relative program path with a
  // "/" is resolved against it.
  std::optional<std::string> working_dir;
  // One variable set (or replaced) in the environment inherited from the caller.
  std::optional<std::pair<std::string, std::string>> env_var;
};

struct ChildOutput {
  int wait_status = 0;  // as from waitpid(): test with WIFEXITED() and friends
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
};

// Starts the command with standard input on /dev/null, reads its standard output and standard
// error together until both end, then waits for the child. Blocks for as long as the child
// runs. The error is a description: the system's text for the error number followed by
// " (os error N)", or "nul byte found in provided data" when a string of the command contains
// a NUL character (then nothing is started). The child is always waited for.
[[nodiscard]] std::expected<ChildOutput, std::string> run_child(const ChildCommand& command);

// The description of a system error number: strerror text followed by " (os error N)".
[[nodiscard]] std::string os_error_text(int errnum);

}  // namespace tessaflow
