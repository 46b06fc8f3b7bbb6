// The process start-up and the program's start-up failures, run as child processes.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace {

// TESSAFLOW_BINARY_DIR is supplied by the build. The probe and failing-context programs are looked
// up under its tests/startup/ directory.
const std::string kStartupDir = std::string(TESSAFLOW_BINARY_DIR) + "/tests/startup/";

// The raw status from waitpid, decoded with WIFEXITED, WEXITSTATUS, WIFSIGNALED and WTERMSIG.
struct Outcome {
  int wait_status = 0;
  std::string stderr_text;
  std::string stdout_text;
};

// Makes every getrandom call of this process and of what it runs fail with EIO. Child side of
// fork only.
bool break_random_source() {
  // First the architecture field is loaded; anything but x86-64 falls through to allow. On x86-64,
  // a match jumps one instruction past that allow. Then the syscall number is loaded. For
  // getrandom, the filter returns EIO as the errno; every other call is allowed.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // No-new-privs must be set first, or an unprivileged process may not install a filter. Both
  // settings carry over execv, so the started program inherits the failing getrandom.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs `argv` with the descriptors in `closed` closed, standard output and error captured
// (when they are not closed), no display and an 8 MiB stack limit; with `no_random`, the
// operating system's random source fails.
Outcome run(const std::vector<std::string>& argv, std::initializer_list<int> closed = {},
            bool no_random = false) {
  int err_pipe[2];
  int out_pipe[2];
  // O_CLOEXEC keeps the original pipe ends out of the executed program. The dup2 copies on
  // descriptors 1 and 2 do not carry the flag, so they stay open.
  if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    // Output is redirected before `closed` is applied. Closing 1 or 2 therefore undoes the capture
    // and leaves that standard descriptor closed, as the probe tests need.
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (const int fd : closed) close(fd);
    // With neither variable set, the child has no display to connect to.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // 8u << 20 is 8388608 bytes, used as both the soft and hard limit.
    const rlimit stack{8u << 20, 8u << 20};
    setrlimit(RLIMIT_STACK, &stack);
    // Exit 126 marks a filter that could not be installed, and 127 a failed execv. This keeps both
    // distinct from the program's own 101.
    if (no_random && !break_random_source()) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent drops its write ends. Otherwise read would never see end-of-file while the parent
  // itself held a writer open.
  close(err_pipe[1]);
  close(out_pipe[1]);
  Outcome outcome;
  auto drain = [](int fd, std::string& into) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<std::size_t>(n));
    close(fd);
  };
  // Each pipe is read until end-of-file, which comes once every process holding its write end has
  // exited or closed it.
  drain(out_pipe[0], outcome.stdout_text);
  drain(err_pipe[0], outcome.stderr_text);
  waitpid(pid, &outcome.wait_status, 0);
  return outcome;
}

// A file that cannot be opened yields an empty string, which the substring checks then report as
// failures.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProcessStart : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kStartupDir + "startup_probe"));
    // The process id in the name keeps concurrently running test binaries from sharing one report
    // file.
    report_ = std::filesystem::temp_directory_path() / ("startup_probe_" + std::to_string(getpid()));
  }
  void TearDown() override { std::filesystem::remove(report_); }
  // The probe writes its report to `report_`. A non-zero exit is recorded as a failure with the
  // captured stderr, and the report text is still returned.
  std::string probe_state(const char* mode, std::initializer_list<int> closed) {
    const Outcome outcome = run({kStartupDir + "startup_probe", mode, report_.string()}, closed);
    EXPECT_TRUE(WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) == 0) << outcome.stderr_text;
    return read_file(report_);
  }
  std::filesystem::path report_;
};

TEST_F(ProcessStart, ReopensClosedStandardDescriptorsOnDevNull) {
  // Standard input and output closed before exec; standard error stays on the capture pipe.
  const std::string state = probe_state("state", {0, 1});
  EXPECT_NE(state.find("fd0=/dev/null\n"), std::string::npos) << state;
  EXPECT_NE(state.find("fd1=/dev/null\n"), std::string::npos) << state;
  // An open descriptor is left as it was: here the captured pipe.
  EXPECT_NE(state.find("fd2=pipe:"), std::string::npos) << state;
}

TEST_F(ProcessStart, AllThreeClosed) {
  const std::string state = probe_state("state", {0, 1, 2});
  // Expects the three lines adjacent and in descriptor order.
  EXPECT_NE(state.find("fd0=/dev/null\nfd1=/dev/null\nfd2=/dev/null\n"), std::string::npos) << state;
}

TEST_F(ProcessStart, IgnoresSigpipeAndGuardsSegvAndBus) {
  const std::string state = probe_state("state", {});
  EXPECT_NE(state.find("SIGPIPE=ignore\n"), std::string::npos) << state;
  EXPECT_NE(state.find("SIGSEGV=siginfo+onstack\n"), std::string::npos) << state;
  EXPECT_NE(state.find("SIGBUS=siginfo+onstack\n"), std::string::npos) << state;
  EXPECT_NE(state.find("altstack=set\n"), std::string::npos) << state;
}

TEST_F(ProcessStart, LeavesAHandlerInstalledEarlierAlone) {
  // In this mode the probe installs its own SIGBUS handler first. Only SIGSEGV is expected to get
  // the start-up's handler.
  const std::string state = probe_state("keep-handlers", {});
  EXPECT_NE(state.find("SIGBUS=own\n"), std::string::npos) << state;
  EXPECT_NE(state.find("SIGSEGV=siginfo+onstack\n"), std::string::npos) << state;
}

TEST_F(ProcessStart, StackOverflowIsReportedWithTheThreadName) {
  struct Case {
    const char* mode;
    const char* thread;
  };
  // One overflow on the main thread, one on a named worker. Each must end in SIGABRT with a
  // message quoting the thread's whole name.
  for (const Case c : {Case{"overflow-main", "main"}, Case{"overflow-thread", "probe worker with a long name"}}) {
    const Outcome outcome = run({kStartupDir + "startup_probe", c.mode});
    EXPECT_TRUE(WIFSIGNALED(outcome.wait_status) && WTERMSIG(outcome.wait_status) == SIGABRT)
        << c.mode << " status " << outcome.wait_status;
    EXPECT_NE(outcome.stderr_text.find("thread '" + std::string(c.thread) +
                                       "' has overflowed its stack\nfatal runtime error: stack overflow\n"),
              std::string::npos)
        << c.mode << ": " << outcome.stderr_text;
  }
}

TEST_F(ProcessStart, OtherFaultsKeepTheirOrdinaryCourse) {
  // A write through a null pointer must still kill the child with SIGSEGV, with no overflow
  // message.
  const Outcome outcome = run({kStartupDir + "startup_probe", "null-write"});
  EXPECT_TRUE(WIFSIGNALED(outcome.wait_status) && WTERMSIG(outcome.wait_status) == SIGSEGV)
      << "status " << outcome.wait_status;
  EXPECT_EQ(outcome.stderr_text.find("overflowed"), std::string::npos) << outcome.stderr_text;
}

TEST(StartupFailure, FailingContextEndsWith101AndTheFixedLine) {
  const std::string program = kStartupDir + "tessaflow_failing_context";
  ASSERT_TRUE(std::filesystem::exists(program));
  // Arguments are not looked at: the outcome is the same with or without them.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{program}, std::vector<std::string>{program, "--help", "-v", "x.md"}}) {
    const Outcome outcome = run(argv);
    ASSERT_TRUE(WIFEXITED(outcome.wait_status)) << "status " << outcome.wait_status << "\n" << outcome.stderr_text;
    EXPECT_EQ(WEXITSTATUS(outcome.wait_status), 101);
    // The thread's own report, naming the full 32-character thread name, then the fixed line.
    const std::string report_start = "thread 'create the generated app context' hit a fatal error at ";
    EXPECT_EQ(outcome.stderr_text.substr(0, report_start.size()), report_start) << outcome.stderr_text;
    EXPECT_NE(outcome.stderr_text.find("failing_context.cpp:"), std::string::npos) << outcome.stderr_text;
    EXPECT_TRUE(outcome.stderr_text.ends_with(
        ":\nthe compiled-in configuration does not parse\nfailed to create the generated application context\n"))
        << outcome.stderr_text;
    EXPECT_EQ(outcome.stdout_text, "");
  }
}

TEST(StartupFailure, RandomSourceFailureEndsWith101AndTheErrorsDebugForm) {
  const std::string program = kStartupDir + "tessaflow_failing_context";
  ASSERT_TRUE(std::filesystem::exists(program));
  // Passing `no_random` runs the child with the seccomp filter installed.
  const Outcome outcome = run({program}, {}, true);
  ASSERT_TRUE(WIFEXITED(outcome.wait_status)) << "status " << outcome.wait_status << "\n" << outcome.stderr_text;
  // Exit 126 can only come from the child's failed filter install. The test stops here rather than
  // misreading that as a wrong exit code.
  ASSERT_NE(WEXITSTATUS(outcome.wait_status), 126) << "seccomp is not available here";
  EXPECT_EQ(WEXITSTATUS(outcome.wait_status), 101);
  // The key is drawn first: the context thread never runs, so its fixed line is not written.
  EXPECT_TRUE(outcome.stderr_text.starts_with("thread 'main' hit a fatal error at ")) << outcome.stderr_text;
  // With glibc, EIO is 5 and strerror gives "Input/output error". The expected text is then Os {
  // code: 5, message: "Input/output error" }.
  const std::string debug_form = "Os { code: " + std::to_string(EIO) + ", message: \"" + std::strerror(EIO) + "\" }";
  EXPECT_TRUE(outcome.stderr_text.ends_with(": " + debug_form + "\n")) << outcome.stderr_text;
  EXPECT_EQ(outcome.stderr_text.find("application context"), std::string::npos) << outcome.stderr_text;
  EXPECT_EQ(outcome.stdout_text, "");
}

}  // namespace
