// The services' worker threads: work runs off the calling thread, and stopping drops what has
// not started (its captures are released, so held responders answer) and joins the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "shell/invoke.h"
#include "shell/worker_pool.h"

namespace {

TEST(WorkerPool, RunsWorkConcurrentlyOffTheCallingThread) {
  shell::WorkerPool pool(2);
  std::promise<void> both_running;
  std::atomic<int> running{0};
  std::atomic<bool> off_thread{true};
  const auto caller = std::this_thread::get_id();
  auto task = [&] {
    if (std::this_thread::get_id() == caller) off_thread = false;
    // Each task waits for the other: this only finishes when two threads run at once.
    if (++running == 2) both_running.set_value();
    while (running.load() < 2) std::this_thread::yield();
  };
  ASSERT_TRUE(pool.submit(task));
  ASSERT_TRUE(pool.submit(task));
  ASSERT_EQ(both_running.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  pool.stop();
  EXPECT_TRUE(off_thread);
}

TEST(WorkerPool, StopWaitsForRunningWorkDropsQueuedWorkAndRefusesMore) {
  shell::WorkerPool pool(1);
  std::promise<void> started;
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  pool.submit([&] {
    started.set_value();
    while (!release) std::this_thread::yield();
    finished = true;
  });
  started.get_future().wait();

  // Queued behind the busy thread: dropped on stop, which rejects the call it holds.
  std::string dropped_reply;
  shell::Responder responder([&](shell::Reply r) { dropped_reply = r.json; }, "1", "2");
  std::atomic<bool> queued_ran{false};
  pool.submit([&queued_ran, responder] { queued_ran = true; responder.resolve(nullptr); });
  responder = shell::Responder({}, "", "");  // the queued work holds the only share now

  // Lets the running work end once stop() has taken the queue: a refused submission says so.
  std::thread releaser([&] {
    while (pool.submit([] {})) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release = true;
  });
  pool.stop();
  releaser.join();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(queued_ran);
  EXPECT_EQ(dropped_reply, shell::Json(std::string(shell::kDroppedReply)).dump());
  EXPECT_FALSE(pool.submit([] {}));
  pool.stop();  // a second stop is harmless
}

// A worker stuck in its work (a read that never returns) cannot hold up the end of the
// program: stop_within gives up on it after its grace and leaves it detached, while work that
// ends in time is joined as stop() joins it.
TEST(WorkerPool, StopWithinLeavesStuckWorkBehindAfterItsGrace) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::promise<void> started;
  auto pool = std::make_unique<shell::WorkerPool>(2);
  pool->submit([&started, released] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();

  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(pool->stop_within(std::chrono::milliseconds(200)));
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_FALSE(pool->submit([] {}));
  pool.reset();  // the pool goes while its detached thread still runs
  release->set_value();

  shell::WorkerPool quick(2);
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) quick.submit([&ran] { ++ran; });
  while (ran.load() < 4) std::this_thread::yield();
  EXPECT_TRUE(quick.stop_within(std::chrono::seconds(5)));
}

}  // namespace
