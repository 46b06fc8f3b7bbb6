// What the process sets up before the program's main routine runs.
#pragma once

namespace tessaflow {

// Reopens any closed standard descriptor (0, 1, 2) on /dev/null, ignores SIGPIPE and installs
// the stack-overflow guard for SIGSEGV and SIGBUS where their handling is still the default.
// Call once, on the main thread, before any other thread exists.
void start_process();

// Guards the calling thread's stack like the main thread's: while it lives, an overflow of this
// thread's stack is reported by name instead of ending in a bare segmentation fault. For
// threads the program starts itself; does nothing when the guard is not installed.
class ThreadStackGuard {
 public:
  ThreadStackGuard();
  ~ThreadStackGuard();
  ThreadStackGuard(const ThreadStackGuard&) = delete;
  ThreadStackGuard& operator=(const ThreadStackGuard&) = delete;

 private:
  void* alt_stack_ = nullptr;
};

}  // namespace tessaflow
