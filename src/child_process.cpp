#include "src/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "shell/unique_fd.h"
#include "src/unicode.h"

extern char** environ;

namespace tessaflow {
namespace {

using shell::UniqueFd;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A started child that is waited for whatever way the caller leaves.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (pid_ > 0) {
      int status;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // Waits for the child; the wait status, or the error number of a failed wait.
  std::expected<int, int> wait() {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    const int error = errno;
    pid_ = -1;  // reaped, or not ours to wait for any more
    if (r < 0) return std::unexpected(error);
    return status;
  }

 private:
  pid_t pid_;
};

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_;
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool command_has_nul(const ChildCommand& command) {
  if (has_nul(command.program)) return true;
  for (const auto& arg : command.args)
    if (has_nul(arg)) return true;
  if (command.working_dir && has_nul(*command.working_dir)) return true;
  if (command.env_var && (has_nul(command.env_var->first) || has_nul(command.env_var->second)))
    return true;
  return false;
}

// Reads `fd` until its end. Returns 0, or the error number of a failed read.
int read_to_end(int fd, std::string& sink) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

// Everything written into the capture file, from its start: the child moved the shared offset.
std::expected<std::string, int> read_capture(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + have, text.size() - have, static_cast<off_t>(have));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    have += static_cast<std::size_t>(n);
  }
  text.resize(have);
  return text;
}

}  // namespace

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not be in the buffer. Its encoding is the
  // locale's, which need not be UTF-8 once GTK has set the locale.
  const char* text = ::strerror_r(errnum, buffer, sizeof buffer);
  return decode_utf8_lossy(text) + " (os error " + std::to_string(errnum) + ")";
}

std::expected<ChildOutput, std::string> run_child(const ChildCommand& command) {
  if (command_has_nul(command)) return std::unexpected("nul byte found in provided data");
  const auto fail = [](int error) { return std::unexpected(os_error_text(error)); };

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The caller's environment, with the one variable replaced or added.
  std::string assignment;
  std::vector<char*> envp;
  char** env = environ;
  if (command.env_var) {
    const auto& [name, value] = *command.env_var;
    assignment = name + "=" + value;
    for (char** e = environ; e && *e; ++e) {
      const std::string_view entry(*e);
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
        continue;
      envp.push_back(*e);
    }
    envp.push_back(assignment.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  // Standard error is written into an anonymous in-memory file: a write costs what it costs
  // into a file, and nobody is woken for it.
  UniqueFd err_file(::memfd_create("child-stderr", MFD_CLOEXEC));
  if (!err_file) return fail(errno);
  std::optional<Pipe> out_pipe;
  if (command.collect_out) {
    auto made = make_pipe();
    if (!made) return fail(made.error());
    out_pipe = std::move(*made);
  }

  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return fail(ENOMEM);
  int rc = 0;
  if (command.working_dir)
    rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), command.working_dir->c_str());
  if (rc == 0)
    rc = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0)
    rc = out_pipe ? ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write.get(),
                                                      STDOUT_FILENO)
                  : ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null",
                                                       O_WRONLY, 0);
  if (rc == 0)
    rc = ::posix_spawn_file_actions_adddup2(actions.get(), err_file.get(), STDERR_FILENO);
  // Nothing else reaches the child, whatever a library left open without close-on-exec.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (rc != 0) return fail(rc);

  // The child starts with no blocked signals and SIGPIPE at its default, whatever this
  // process has set up for itself.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  rc = ::posix_spawnattr_setsigmask(attributes.get(), &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  if (rc == 0)
    rc = ::posix_spawnattr_setflags(attributes.get(),
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return fail(rc);

  pid_t pid = -1;
  const bool search = command.program.find('/') == std::string::npos;
  rc = search ? ::posix_spawnp(&pid, command.program.c_str(), actions.get(), attributes.get(),
                               argv.data(), env)
              : ::posix_spawn(&pid, command.program.c_str(), actions.get(), attributes.get(),
                              argv.data(), env);
  if (rc != 0) return fail(rc);

  // Declared before the read end, so that on every way out the pipe is closed first and the
  // child is waited for after.
  ChildGuard child(pid);
  ChildOutput output;
  if (out_pipe) {
    UniqueFd out_fd = std::move(out_pipe->read);
    out_pipe->write.reset();
    if (const int error = read_to_end(out_fd.get(), output.out); error != 0) return fail(error);
  }
  auto status = child.wait();
  if (!status) return fail(status.error());
  output.wait_status = *status;
  auto err = read_capture(err_file.get());
  if (!err) return fail(err.error());
  output.err = std::move(*err);
  return output;
}

}  // namespace tessaflow
