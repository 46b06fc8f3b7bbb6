// A small pool of worker threads for the services' background work (file commands and the
// like). Threads start on the first submission; stopping drops queued work and joins them, or
// leaves behind those still busy after a deadline so that the program can end anyway.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `work`; false once the pool has stopped.
  bool submit(std::function<void()> work);
  // Drops work that has not started, waits for running work, joins every thread. Idempotent.
  void stop();
  // As stop(), but waits at most `grace` for running work: threads still busy then are
  // detached and left to end with the process. True when every thread was joined.
  bool stop_within(std::chrono::milliseconds grace);

 private:
  // What the threads share; a detached thread keeps it alive after the pool is gone.
  struct State {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable done;  // a thread left its loop
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;      // threads waiting for work
    std::size_t running = 0;   // threads that have not left their loop
    bool stopping = false;
  };
  static void worker_loop(const std::shared_ptr<State>& state);
  std::vector<std::thread> begin_stop();

  std::size_t size_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::thread> threads_;  // guarded by state_->lock
};

}  // namespace shell
