#include "src/process_start.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shell/fatal.h"

namespace tessaflow {

namespace {

// The guard region of the calling thread's stack: a fault address in [start, end) is an
// overflow. Plain values, so the signal handler reads them without running any initialiser.
thread_local std::uintptr_t t_guard_start = 0;
thread_local std::uintptr_t t_guard_end = 0;

// Set once by start_process on the main thread, read-only afterwards.
bool g_guard_installed = false;
std::size_t g_page_size = 4096;

// The main thread's stack grows on demand, and the kernel keeps a gap below it; a fault
// anywhere in that gap is an overflow too.
constexpr std::size_t kMainStackGap = 256 * 4096;

void write_all(const char* text) noexcept {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void on_fault(int signal, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (t_guard_start <= address && address < t_guard_end) {
    write_all("\nthread '");
    write_all(shell::thread_name_in_signal());
    write_all("' has overflowed its stack\nfatal runtime error: stack overflow\n");
    ::abort();
  }
  // Not an overflow: restore the default handling and return, so that the faulting
  // instruction runs again and the fault takes its ordinary course.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signal, &dfl, nullptr);
}

// Records the guard region of the calling thread's stack.
void record_guard_region(bool main_thread) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* stack_addr = nullptr;
  std::size_t stack_size = 0;
  std::size_t guard_size = 0;
  const bool ok = pthread_attr_getstack(&attr, &stack_addr, &stack_size) == 0 &&
                  pthread_attr_getguardsize(&attr, &guard_size) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return;
  const auto low = reinterpret_cast<std::uintptr_t>(stack_addr);
  // The reported stack may or may not include the guard pages, so the region reaches a guard's
  // size above the lowest address as well as below it.
  const std::size_t guard = main_thread ? std::max(kMainStackGap, g_page_size)
                                        : std::max(guard_size, g_page_size);
  t_guard_start = low > guard ? low - guard : 0;
  t_guard_end = low + std::max(guard_size, g_page_size);
}

// An alternate signal stack with an inaccessible page below it, so that the handler can run
// when the thread's own stack is exhausted; null when none could be set up.
void* install_alt_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return nullptr;
  const long min_size = ::sysconf(_SC_SIGSTKSZ);
  const std::size_t size = std::max<std::size_t>(min_size > 0 ? static_cast<std::size_t>(min_size) : 0,
                                                 std::size_t{64} * 1024);
  void* block = ::mmap(nullptr, size + g_page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                       -1, 0);
  if (block == MAP_FAILED) return nullptr;
  ::mprotect(block, g_page_size, PROT_NONE);
  stack_t alt{};
  alt.ss_sp = static_cast<char*>(block) + g_page_size;
  alt.ss_size = size;
  if (::sigaltstack(&alt, nullptr) != 0) {
    ::munmap(block, size + g_page_size);
    return nullptr;
  }
  return block;
}

void remove_alt_stack(void* block) {
  if (block == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  stack_t old{};
  ::sigaltstack(&off, &old);
  ::munmap(block, old.ss_size + g_page_size);
}

void reopen_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the one just found closed.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) ::abort();
  }
}

void install_stack_overflow_guard() {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) g_page_size = static_cast<std::size_t>(page);
  bool needed = false;
  for (const int signal : {SIGSEGV, SIGBUS}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    // Leave alone a handler that someone else installed or an inherited "ignore".
    if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
    struct sigaction guard {};
    guard.sa_sigaction = on_fault;
    guard.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&guard.sa_mask);
    if (::sigaction(signal, &guard, nullptr) == 0) needed = true;
  }
  if (!needed) return;
  g_guard_installed = true;
  record_guard_region(true);
  // The main thread's alternate stack lives as long as the process.
  install_alt_stack();
}

}  // namespace

void start_process() {
  reopen_standard_descriptors();
  ::signal(SIGPIPE, SIG_IGN);
  install_stack_overflow_guard();
}

ThreadStackGuard::ThreadStackGuard() {
  if (!g_guard_installed) return;
  record_guard_region(false);
  alt_stack_ = install_alt_stack();
}

ThreadStackGuard::~ThreadStackGuard() {
  t_guard_start = 0;
  t_guard_end = 0;
  remove_alt_stack(alt_stack_);
}

}  // namespace tessaflow
