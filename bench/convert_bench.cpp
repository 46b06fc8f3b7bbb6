// Cost of convert_file over starting pandoc directly: both convert the same small Markdown
// file, interleaved in one run; prints the medians and the median of the per-pair ratios.
//
//   convert_bench [iterations]     (default 40)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/conversion.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// pandoc with the arguments convert_file gives it, standard input from /dev/null and its
// output discarded; waited for. False when it could not be run or failed.
bool run_pandoc_directly(const std::string& input, const std::string& output) {
  std::vector<std::string> args = {"pandoc", input, "-f", "markdown", "-t", "html", "-o", output};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, "pandoc", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <class F>
double seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;

  std::string pattern = "/tmp/tessaflow-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const std::string input = (dir / "in.md").string();
  std::ofstream(input) << "# Notes\n\nA *small* document with a [link](https://example.org).\n\n"
                          "- one\n- two\n\n```\ncode\n```\n";
  const std::string out_a = (dir / "a.html").string(), out_b = (dir / "b.html").string();

  bool ok = true;
  const auto via_convert_file = [&] {
    ok &= tessaflow::convert_file(input, out_a, "md", "html").success;
  };
  const auto direct = [&] { ok &= run_pandoc_directly(input, out_b); };

  for (int i = 0; i < 3; ++i) {  // warm the page cache and pandoc's start-up
    via_convert_file();
    direct();
  }
  std::vector<double> a, b, ratios;
  for (int i = 0; i < iterations; ++i) {
    double ta, tb;
    if (i % 2 == 0) {  // alternate which one goes first, so drift hits both alike
      ta = seconds(via_convert_file);
      tb = seconds(direct);
    } else {
      tb = seconds(direct);
      ta = seconds(via_convert_file);
    }
    a.push_back(ta);
    b.push_back(tb);
    ratios.push_back(ta / tb);
  }
  fs::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "a conversion failed: is pandoc installed?\n");
    return 1;
  }

  std::printf("iterations:            %d\n", iterations);
  std::printf("convert_file median:   %.2f ms\n", median(a) * 1e3);
  std::printf("direct pandoc median:  %.2f ms\n", median(b) * 1e3);
  std::printf("median ratio:          %.4f\n", median(ratios));
  return 0;
}
