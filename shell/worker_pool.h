// A small pool of worker threads for the services' background work (file commands and the
// like). Threads start on the first submission; stop() drops queued work and joins them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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

 private:
  void worker_loop();

  std::size_t size_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;  // threads waiting for work
  bool stopping_ = false;
};

}  // namespace shell
