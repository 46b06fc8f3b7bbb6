// Cost of convert_file over starting pandoc directly, for three Markdown inputs: a small file,
// a 1 MB file and a file that makes pandoc write about 0.85 MB of warnings (pandoc writes its
// standard error a byte per write()). Both ways convert the same input with the same arguments,
// interleaved in one run; the direct run writes its standard error into a file, as a user who
// keeps pandoc's warnings would. Prints the medians of the wall-clock times and the medians of
// the per-pair ratios of wall-clock time ("ratio") and of processor time ("cpu").
//
//   convert_bench [iterations]     (default 40 for the small file; the large inputs run a
//                                   quarter as many, at least 5)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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

// pandoc with the arguments convert_file gives it for md to html, standard input from
// /dev/null, standard output discarded and standard error written into a new file `err_file`;
// waited for.
// False when it could not be run or failed.
bool run_pandoc_directly(const std::string& input, const std::string& output,
                         const std::string& err_file) {
  std::vector<std::string> args = {"pandoc", input, "-f", "markdown", "-t", "html",
                                   "-o",     output, "--standalone"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_EXCL,
                                   0600);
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

double cpu_seconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    for (const timeval& t : {usage.ru_utime, usage.ru_stime}) total += t.tv_sec + t.tv_usec * 1e-6;
  }
  return total;
}

struct Cost {
  double wall, cpu;
};

// Wall-clock time of `f`, and the processor time that this process and the children it waited
// for spent in it (less swayed by other work on the machine).
template <class F>
Cost measure_one(F&& f) {
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  f();
  return {std::chrono::duration<double>(Clock::now() - start).count(), cpu_seconds() - cpu_start};
}

std::string small_document() {
  return "# Notes\n\nA *small* document with a [link](https://example.org).\n\n"
         "- one\n- two\n\n```\ncode\n```\n";
}

// Sections of ordinary prose with inline markup and lists, cut at 1 000 000 bytes.
std::string large_document() {
  static const char* const words[] = {"lorem", "ipsum", "dolor",      "sit",        "amet",
                                      "sed",   "do",    "adipiscing", "consectetur", "tempor"};
  std::string text;
  unsigned seed = 1;
  for (int section = 1; text.size() < 1'000'000; ++section) {
    text += "## Section " + std::to_string(section) + "\n\nA paragraph with *emphasis*, " +
            "**strong** text, `code` and a [link](https://example.org/" +
            std::to_string(section) + ").";
    for (int w = 0; w < 60; ++w) {
      seed = seed * 1103515245 + 12345;
      text += ' ';
      text += words[(seed >> 16) % std::size(words)];
    }
    text += "\n\n- item one\n- item two\n\n";
  }
  text.resize(1'000'000);
  return text;
}

// Notes that are defined and never used: pandoc warns about each one with its long key.
std::string warning_document() {
  const std::string key(200, 'k');
  std::string text = "Text.\n\n";
  for (int i = 0; i < 3000; ++i) text += "[^" + key + std::to_string(i) + "]: unused\n\n";
  return text;
}

struct Input {
  const char* name;
  std::string text;
  int iterations;
};

// Runs both ways over one input; false when a conversion failed.
bool measure(const fs::path& dir, const Input& input) {
  const std::string in = (dir / "in.md").string();
  std::ofstream(in, std::ios::binary) << input.text;
  const std::string out_a = (dir / "a.html").string(), out_b = (dir / "b.html").string();
  const std::string err_b = (dir / "b.err").string();

  bool ok = true;
  const auto via_convert_file = [&] { ok &= tessaflow::convert_file(in, out_a, "md", "html").success; };
  const auto direct = [&] {
    // A new file each time: rewriting a truncated one can make the file system flush it.
    fs::remove(err_b);
    ok &= run_pandoc_directly(in, out_b, err_b);
  };

  for (int i = 0; i < 2; ++i) {  // warm the page cache and pandoc's start-up
    via_convert_file();
    direct();
  }
  std::vector<double> a, b, ratios, cpu_ratios;
  for (int i = 0; i < input.iterations; ++i) {
    Cost ca, cb;
    if (i % 2 == 0) {  // alternate which one goes first, so drift hits both alike
      ca = measure_one(via_convert_file);
      cb = measure_one(direct);
    } else {
      cb = measure_one(direct);
      ca = measure_one(via_convert_file);
    }
    a.push_back(ca.wall);
    b.push_back(cb.wall);
    ratios.push_back(ca.wall / cb.wall);
    cpu_ratios.push_back(ca.cpu / cb.cpu);
  }
  if (!ok) return false;
  std::printf("%-9s %10zu %10jd %6d %12.2f %12.2f %8.4f %8.4f\n", input.name, input.text.size(),
              static_cast<intmax_t>(fs::file_size(err_b)), input.iterations, median(a) * 1e3,
              median(b) * 1e3, median(ratios), median(cpu_ratios));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const int large_iterations = std::max(5, iterations / 4);

  std::string pattern = "/tmp/tessaflow-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const Input inputs[] = {
      {"small", small_document(), iterations},
      {"1MB", large_document(), large_iterations},
      {"warnings", warning_document(), large_iterations},
  };
  std::printf("%-9s %10s %10s %6s %12s %12s %8s %8s\n", "input", "bytes", "stderr", "runs",
              "convert ms", "direct ms", "ratio", "cpu");
  bool ok = true;
  for (const auto& input : inputs) ok = ok && measure(dir, input);
  fs::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "a conversion failed: is pandoc installed?\n");
    return 1;
  }
  return 0;
}
