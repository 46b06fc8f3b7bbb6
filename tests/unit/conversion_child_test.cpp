// Running a child process: what it is started with, what is collected, and how starting fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <string>

#include "shell/unique_fd.h"
#include "src/child_process.h"
#include "tests/unit/conversion_fixture.h"

namespace {

using namespace conversion_testing;
using tessaflow::ChildCommand;
using tessaflow::run_child;
using shell::UniqueFd;

// Runs script through /bin/sh -c; the trailing "sh" fills $0, so that word is not taken from the
// script's own arguments.
ChildCommand sh(std::string script) {
  ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", std::move(script), "sh"};
  return command;
}

TEST(RunChild, CollectsExitStatusAndBothStreams) {
  // Exit code 7 tells a collected status apart from plain success; printf without a newline shows
  // that the output is kept byte for byte.
  auto run = run_child(sh("printf 'to out'; printf 'to err' >&2; exit 7"));
  ASSERT_TRUE(run) << run.error();
  // wait_status is the raw waitpid status and is read with the W* macros.
  ASSERT_TRUE(WIFEXITED(run->wait_status));
  EXPECT_EQ(WEXITSTATUS(run->wait_status), 7);
  EXPECT_EQ(run->out, "to out");
  EXPECT_EQ(run->err, "to err");
}

TEST(RunChild, ReportsAChildEndedBySignal) {
  // $$ is the shell's own pid, so the shell kills itself; text written before the signal must
  // still be collected.
  auto run = run_child(sh("echo partial >&2; kill -TERM $$"));
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(WIFSIGNALED(run->wait_status));
  EXPECT_EQ(WTERMSIG(run->wait_status), SIGTERM);
  EXPECT_EQ(run->err, "partial\n");
}

TEST(RunChild, PassesArgumentsUnchangedWithStdinFromDevNull) {
  TempDir dir;
  write_script(dir / "rec", recorder(dir / "log"));
  ChildCommand command;
  command.program = (dir / "rec").string();
  // Arguments a shell would change: an empty one, spaces, a dollar word, a glob, an embedded
  // newline and non-UTF-8 bytes. They must arrive unchanged, so no shell may sit between run_child
  // and the program.
  command.args = {"", "two words", "-o", "$HOME", "*", "new\nline", "\xFF\xFE"};
  auto run = run_child(command);
  ASSERT_TRUE(run) << run.error();
  // The recorder ends each argument with a NUL, which is why split_records gives back even the
  // argument that holds a newline.
  EXPECT_EQ(split_records(read_file(dir / "log" / "args")), command.args);
  EXPECT_EQ(read_file(dir / "log" / "stdin"), "/dev/null\n");
}

TEST(RunChild, ReadsMegabytesOnBothStreamsWithoutBlocking) {
  // Far beyond any pipe buffer, on one stream then the other then the first again: a reader
  // that drains one stream before the other would block the child for ever.
  auto run =
      run_child(sh("head -c 2097152 /dev/zero | tr '\\0' o;"
                   "head -c 3145728 /dev/zero | tr '\\0' e >&2;"
                   "head -c 1048576 /dev/zero | tr '\\0' o"));
  ASSERT_TRUE(run) << run.error();
  // 3 << 20 is 3 MiB: the 2 MiB and 1 MiB runs on standard output added together, against a single
  // 3 MiB run on standard error.
  EXPECT_EQ(run->out, std::string(3 << 20, 'o'));
  EXPECT_EQ(run->err, std::string(3 << 20, 'e'));
}

TEST(RunChild, WaitsUntilBothStreamsEnd) {
  // The shell closes its own standard output early; standard error carries on.
  auto run = run_child(sh("exec 1>&-; sleep 0.2; echo late >&2"));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->err, "late\n");
}

TEST(RunChild, StartsInTheWorkingDirectoryWithTheAddedVariable) {
  TempDir dir;
  EnvGuard guard({"TESSAFLOW_PROBE", "TESSAFLOW_OTHER"});
  set_env("TESSAFLOW_PROBE", "old");
  set_env("TESSAFLOW_OTHER", "kept");
  // pwd -P prints the physical path, which is why the expected value goes through fs::canonical.
  ChildCommand command = sh("pwd -P; printf '%s|%s' \"$TESSAFLOW_PROBE\" \"$TESSAFLOW_OTHER\"");
  command.working_dir = dir.str();
  // env_var overrides an inherited variable for the child only; TESSAFLOW_OTHER shows that the
  // rest of the environment is still inherited.
  command.env_var.emplace("TESSAFLOW_PROBE", "new value");
  auto run = run_child(command);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, fs::canonical(dir.path()).string() + "\nnew value|kept");
  // The caller's own environment is not touched.
  EXPECT_STREQ(std::getenv("TESSAFLOW_PROBE"), "old");
}

TEST(RunChild, LooksUpABareNameInPath) {
  TempDir dir;
  EnvGuard guard({"PATH"});
  write_script(dir / "tessaflow-probe", "echo found \"$0\"\n");
  // The search must pass a PATH entry that does not exist before it reaches the script's folder.
  set_env("PATH", "/nonexistent:" + dir.str() + ":/usr/bin:/bin");
  ChildCommand command;
  command.program = "tessaflow-probe";
  auto run = run_child(command);
  ASSERT_TRUE(run) << run.error();
  // $0 is the path the script was executed by, so it must be the PATH folder joined with the name.
  EXPECT_EQ(run->out, "found " + (dir / "tessaflow-probe").string() + "\n");
}

TEST(RunChild, ResolvesARelativeProgramPathInTheWorkingDirectory) {
  TempDir dir;
  fs::create_directory(dir / "bin");
  write_script(dir / "bin" / "probe", "echo relative\n");
  ChildCommand command;
  // A program name that contains a slash is resolved against working_dir, not against the test's
  // own directory.
  command.program = "bin/probe";
  command.working_dir = dir.str();
  auto run = run_child(command);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, "relative\n");
}

TEST(RunChild, StartFailuresGiveTheSystemErrorText) {
  TempDir dir;
  EnvGuard guard({"PATH"});
  write_file(dir / "not-executable", "#!/bin/sh\n");
  fs::create_directory(dir / "emptybin");
  // PATH holds only emptybin, so a lookup by bare name sees nothing else.
  set_env("PATH", (dir / "emptybin").string());
  // Executable, but not startable: no "#!" line (a shell would still run it), and a "#!" line
  // naming a missing interpreter. Both as a path and as a name found in PATH.
  write_file(dir / "emptybin" / "no-interpreter", "touch '" + (dir / "ran").string() + "'\n");
  write_file(dir / "emptybin" / "bad-interpreter", "#!/nonexistent/sh\n");
  for (const char* name : {"no-interpreter", "bad-interpreter"})
    fs::permissions(dir / "emptybin" / name, fs::perms::owner_all);

  struct Case {
    const char* what;
    ChildCommand command;
    int error;
  };
  ChildCommand missing_in_path;
  missing_in_path.program = "tessaflow-no-such-program";
  ChildCommand missing_path;
  missing_path.program = (dir / "nowhere" / "prog").string();
  ChildCommand not_executable;
  not_executable.program = (dir / "not-executable").string();
  ChildCommand bad_cwd = sh("true");
  bad_cwd.working_dir = (dir / "no-such-folder").string();
  ChildCommand empty_cwd = sh("true");
  // An empty working directory is a start failure, not the current folder.
  empty_cwd.working_dir = "";
  ChildCommand file_cwd = sh("true");
  file_cwd.working_dir = (dir / "not-executable").string();
  ChildCommand no_interpreter, no_interpreter_in_path, bad_interpreter, bad_interpreter_in_path;
  no_interpreter.program = (dir / "emptybin" / "no-interpreter").string();
  no_interpreter_in_path.program = "no-interpreter";
  bad_interpreter.program = (dir / "emptybin" / "bad-interpreter").string();
  bad_interpreter_in_path.program = "bad-interpreter";
  const Case cases[] = {
      {"not in PATH", missing_in_path, ENOENT},   {"missing path", missing_path, ENOENT},
      {"not executable", not_executable, EACCES}, {"missing working dir", bad_cwd, ENOENT},
      {"empty working dir", empty_cwd, ENOENT},   {"working dir is a file", file_cwd, ENOTDIR},
      {"no interpreter line", no_interpreter, ENOEXEC},
      {"no interpreter line, in PATH", no_interpreter_in_path, ENOEXEC},
      {"missing interpreter", bad_interpreter, ENOENT},
      {"missing interpreter, in PATH", bad_interpreter_in_path, ENOENT},
  };
  for (const auto& c : cases) {
    auto run = run_child(c.command);
    // Every case must fail to start. The text is strerror's message followed by the errno in
    // brackets.
    ASSERT_FALSE(run) << c.what;
    EXPECT_EQ(run.error(),
              std::string(std::strerror(c.error)) + " (os error " + std::to_string(c.error) + ")")
        << c.what;
  }
  // The marker is absent only if no case fell back to running the no-interpreter script through a
  // shell.
  EXPECT_FALSE(fs::exists(dir / "ran"));
  // No child process remains after the failed starts, whether waited for or not.
  EXPECT_TRUE(has_no_child());
}

TEST(RunChild, ANulByteAnywhereStartsNothing) {
  TempDir dir;
  const std::string marker = (dir / "started").string();
  const std::string nul("a\0b", 3);
  ChildCommand base = sh("touch '" + marker + "'");
  std::vector<ChildCommand> cases(5, base);
  cases[0].program += nul;
  cases[1].args.push_back(nul);
  cases[2].working_dir = nul;
  cases[3].env_var.emplace("TESSAFLOW_PROBE", nul);
  // A NUL counts in a variable's name as well as in its value.
  cases[4].env_var.emplace(nul, "x");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto run = run_child(cases[i]);
    ASSERT_FALSE(run) << i;
    EXPECT_EQ(run.error(), "nul byte found in provided data") << i;
  }
  EXPECT_FALSE(fs::exists(marker));
  // The NUL-free base command does start, which shows that the marker check above could have
  // failed.
  ASSERT_TRUE(run_child(base));  // the same command without the NUL does start
  EXPECT_TRUE(fs::exists(marker));
}

TEST(RunChild, LeavesNoDescriptorAndNoChildBehind) {
  TempDir dir;
  ChildCommand bad_cwd = sh("true");
  bad_cwd.working_dir = (dir / "missing").string();
  ChildCommand missing;
  missing.program = (dir / "missing").string();
  const ChildCommand commands[] = {sh("echo out; echo err >&2"), sh("exit 3"), sh("kill -KILL $$"),
                                   bad_cwd, missing};
  // Descriptors are counted before and after 60 rounds of successful, failing, killed and
  // unstartable runs, so one leaked descriptor per run would show.
  const std::size_t before = open_descriptor_count();
  for (int round = 0; round < 60; ++round)
    for (const auto& command : commands) (void)run_child(command);
  EXPECT_EQ(open_descriptor_count(), before);
  EXPECT_TRUE(has_no_child());
}

TEST(RunChild, ChildGetsOnlyItsThreeStandardDescriptors) {
  // Descriptors left open without close-on-exec, as a library might leave them.
  const UniqueFd random(::open("/dev/urandom", O_RDONLY));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const UniqueFd pipe_read(fds[0]), pipe_write(fds[1]);
  ASSERT_TRUE(random);
  // Checked with standard output collected through a pipe and with it sent to /dev/null.
  for (const bool collect_out : {true, false}) {
    ChildCommand list = sh("ls -l /proc/self/fd >&2");
    list.collect_out = collect_out;
    auto run = run_child(list);
    ASSERT_TRUE(run) << run.error();
    // listed_descriptors drops the descriptor ls opens on /proc, so only 0, 1 and 2 may remain.
    EXPECT_EQ(listed_descriptors(run->err), (std::set<std::string>{"0", "1", "2"})) << run->err;
  }
}

TEST(RunChild, DiscardedStandardOutputGoesToDevNull) {
  // /proc/$$/fd/1 is the shell's own standard output, not that of the $(...) subshell.
  ChildCommand command = sh("target=$(readlink /proc/$$/fd/1); echo \"$target\" >&2; echo dropped");
  command.collect_out = false;
  auto run = run_child(command);
  ASSERT_TRUE(run) << run.error();
  // With collection off, out stays empty even though the script wrote a line.
  EXPECT_EQ(run->out, "");
  EXPECT_EQ(run->err, "/dev/null\n");
}

}  // namespace
