// Thread names and the fatal-error report.
#include "shell/fatal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

// The worker gives itself a name longer than fifteen characters, and both thread_name and
// thread_name_in_signal must return all of it.
TEST(ThreadName, MainThreadIsMainAndOtherThreadsAreUnnamedUntilNamed) {
  EXPECT_EQ(shell::thread_name(), "main");
  std::string before, after, in_signal;
  std::thread worker([&] {
    before = shell::thread_name();
    shell::set_thread_name("a worker name longer than fifteen characters");
    after = shell::thread_name();
    in_signal = shell::thread_name_in_signal();
  });
  worker.join();
  EXPECT_EQ(before, "<unnamed>");
  EXPECT_EQ(after, "a worker name longer than fifteen characters");
  EXPECT_EQ(in_signal, after);
  // Naming another thread leaves this one alone.
  EXPECT_EQ(shell::thread_name(), "main");
}

TEST(ReportFatal, NamesThreadLocationAndMessage) {
  std::string report;
  // The location is taken here on the test thread and passed in, so the expected report names this
  // line rather than a spot inside the worker or report_fatal.
  const std::source_location where = std::source_location::current();
  std::thread worker([&] {
    shell::set_thread_name("builder");
    // Capture starts and stops around the single report_fatal call, so the captured text holds
    // only that report.
    testing::internal::CaptureStderr();
    shell::report_fatal("line one\nline two", where);
    report = testing::internal::GetCapturedStderr();
  });
  worker.join();
  EXPECT_EQ(report, "thread 'builder' hit a fatal error at " + std::string(where.file_name()) + ":" +
                        std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                        ":\nline one\nline two\n");
}

// EXPECT_EXIT runs fatal in a child process, and the anchored pattern covers all of its stderr;
// the location it reports is the call site in this file.
TEST(FatalDeathTest, ReportsAndExitsWith101) {
  EXPECT_EXIT(shell::fatal("context is gone"), testing::ExitedWithCode(101),
              "^thread 'main' hit a fatal error at [^\n]*fatal_test\\.cpp:[0-9]+:[0-9]+:\ncontext is gone\n$");
}

// With stderr fully buffered, the fputs text waits in the buffer, so the expected output shows
// that fatal writes it out ahead of its own report.
TEST(FatalDeathTest, FlushesBufferedOutputFirst) {
  // Buffered stdio text written before the error must not be lost.
  EXPECT_EXIT(
      {
        std::setvbuf(stderr, nullptr, _IOFBF, 4096);
        std::fputs("buffered before\n", stderr);
        shell::fatal("boom");
      },
      testing::ExitedWithCode(101), "^buffered before\nthread 'main' hit a fatal error at [^\n]*\nboom\n$");
}

}  // namespace
