#include "shell/worker_pool.h"

#include <algorithm>
#include <utility>

namespace shell {

WorkerPool::WorkerPool(std::size_t threads) : size_(std::max<std::size_t>(threads, 1)) {}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::submit(std::function<void()> work) {
  {
    std::lock_guard guard(state_->lock);
    if (state_->stopping) return false;
    state_->queue.push_back(std::move(work));
    // One more thread when every thread is busy and there is room for it.
    if (state_->idle < state_->queue.size() && threads_.size() < size_) {
      threads_.emplace_back([state = state_] { worker_loop(state); });
      ++state_->running;  // the new thread needs the lock before it can leave its loop
    }
  }
  state_->wake.notify_one();
  return true;
}

std::vector<std::thread> WorkerPool::begin_stop() {
  std::vector<std::thread> threads;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard guard(state_->lock);
    state_->stopping = true;
    dropped.swap(state_->queue);
    threads.swap(threads_);
  }
  state_->wake.notify_all();
  // Dropped work is destroyed here, outside the lock: its captures (responders) may answer.
  return threads;
}

void WorkerPool::stop() {
  for (auto& thread : begin_stop()) {
    if (thread.joinable()) thread.join();
  }
}

bool WorkerPool::stop_within(std::chrono::milliseconds grace) {
  std::vector<std::thread> threads = begin_stop();
  bool ended = false;
  {
    std::unique_lock guard(state_->lock);
    ended = state_->done.wait_for(guard, grace, [this] { return state_->running == 0; });
  }
  for (auto& thread : threads) {
    if (!thread.joinable()) continue;
    if (ended) {
      thread.join();
    } else {
      thread.detach();  // stuck in its work (a read that never returns): it ends with the process
    }
  }
  return ended;
}

void WorkerPool::worker_loop(const std::shared_ptr<State>& state) {
  while (true) {
    std::function<void()> work;
    {
      std::unique_lock guard(state->lock);
      ++state->idle;
      state->wake.wait(guard, [&] { return state->stopping || !state->queue.empty(); });
      --state->idle;
      if (state->stopping) {
        --state->running;
        state->done.notify_all();
        return;
      }
      work = std::move(state->queue.front());
      state->queue.pop_front();
    }
    work();
  }
}

}  // namespace shell
