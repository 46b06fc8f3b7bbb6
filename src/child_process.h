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
  // Standard output is collected when true, else it goes straight to /dev/null.
  bool collect_out = true;
};

struct ChildOutput {
  int wait_status = 0;  // as from waitpid(): test with WIFEXITED() and friends
  std::string out;      // everything written to standard output, when collected
  std::string err;      // everything written to standard error
};

// Starts the command with standard input on /dev/null and no descriptor other than 0, 1 and 2,
// no blocked signals and SIGPIPE at its default. Standard output is read through a pipe until
// it ends (or goes to /dev/null); standard error goes into an anonymous file that is read once
// the child has exited, so that a child writing a byte at a time wakes nobody. Blocks for as
// long as the child runs. The error is a description: the system's text for the error number
// followed by " (os error N)", or "nul byte found in provided data" when a string of the
// command contains a NUL character (then nothing is started). The child is always waited for.
[[nodiscard]] std::expected<ChildOutput, std::string> run_child(const ChildCommand& command);

// The description of a system error number: the system's text in the current locale, as UTF-8
// (anything else replaced), followed by " (os error N)".
[[nodiscard]] std::string os_error_text(int errnum);

}  // namespace tessaflow
