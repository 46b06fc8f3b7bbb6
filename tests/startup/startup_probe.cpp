// Runs the process start-up and then reports on it or misbehaves as asked:
//   startup_probe state <file>       writes the descriptors and signal dispositions to <file>
//   startup_probe overflow-main      overflows the main thread's stack
//   startup_probe overflow-thread    overflows the stack of a named, guarded thread
//   startup_probe null-write         writes through a null pointer
//   startup_probe keep-handlers <file>  installs own SIGBUS handler first, then reports
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/fatal.h"
#include "src/process_start.h"

namespace {

volatile int g_keep_going = 1;

[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (!g_keep_going) return frame[0];
  return recurse(depth + 1) + frame[0];
}

void own_handler(int) {}

std::string disposition(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  if (current.sa_flags & SA_SIGINFO) return std::string("siginfo") + ((current.sa_flags & SA_ONSTACK) ? "+onstack" : "");
  if (current.sa_handler == SIG_DFL) return "default";
  if (current.sa_handler == SIG_IGN) return "ignore";
  if (current.sa_handler == own_handler) return "own";
  return "other";
}

int write_state(const char* path) {
  std::FILE* out = std::fopen(path, "w");
  if (!out) return 2;
  for (int fd = 0; fd <= 2; ++fd) {
    char target[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), target, sizeof target - 1) < 0) std::strcpy(target, "closed");
    std::fprintf(out, "fd%d=%s\n", fd, target);
  }
  std::fprintf(out, "SIGPIPE=%s\nSIGSEGV=%s\nSIGBUS=%s\n", disposition(SIGPIPE).c_str(), disposition(SIGSEGV).c_str(),
               disposition(SIGBUS).c_str());
  stack_t alt{};
  sigaltstack(nullptr, &alt);
  std::fprintf(out, "altstack=%s\n", (alt.ss_flags & SS_DISABLE) ? "none" : "set");
  return std::fclose(out) == 0 ? 0 : 2;
}

void* overflowing_thread(void*) {
  shell::set_thread_name("probe worker with a long name");
  const tessaflow::ThreadStackGuard guard;
  recurse(0);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "keep-handlers") signal(SIGBUS, own_handler);
  tessaflow::start_process();
  if ((mode == "state" || mode == "keep-handlers") && argc > 2) return write_state(argv[2]);
  if (mode == "overflow-main") return recurse(0);
  if (mode == "overflow-thread") {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, overflowing_thread, nullptr) != 0) return 2;
    pthread_join(thread, nullptr);
    return 0;
  }
  if (mode == "null-write") {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    return 0;
  }
  return 2;
}
