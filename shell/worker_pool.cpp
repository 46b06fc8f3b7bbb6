#include "shell/worker_pool.h"

#include <algorithm>
#include <utility>

namespace shell {

WorkerPool::WorkerPool(std::size_t threads) : size_(std::max<std::size_t>(threads, 1)) {}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::submit(std::function<void()> work) {
  {
    std::lock_guard guard(lock_);
    if (stopping_) return false;
    queue_.push_back(std::move(work));
    // One more thread when every thread is busy and there is room for it.
    if (idle_ < queue_.size() && threads_.size() < size_) {
      threads_.emplace_back([this] { worker_loop(); });
    }
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::stop() {
  std::vector<std::thread> threads;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  // Dropped work is destroyed here, outside the lock: its captures (responders) may answer.
}

void WorkerPool::worker_loop() {
  while (true) {
    std::function<void()> work;
    {
      std::unique_lock guard(lock_);
      ++idle_;
      wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace shell
