/*
 * Starts the application. It configures a shell::Builder with the dialog and fs services and the
 * file conversion handler, then builds the AppContext on its own thread with
 * kContextThreadStackSize of stack and waits for that thread. The thread turns any exception into
 * a fatal report and leaves the context unset, which the caller turns into an immediate exit. Once
 * it has the context, it consumes the builder to build the app and runs the app with a callback
 * that ignores every event.
 */
#include "src/app_main.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "config/app_context.h"
#include "shell/builder.h"
#include "shell/fatal.h"
#include "shell/services/dialog.h"
#include "shell/services/fs.h"
#include "src/convert_handler.h"
#include "src/process_start.h"

namespace tessaflow {

static_assert(kContextThreadName.size() == 32);

namespace {

// What the context creation thread is given and hands back.
struct ContextJob {
  std::unique_ptr<shell::Assets> assets;
  std::optional<shell::AppContext> context;  // unset: the body ended with a fatal error
};

void* context_thread_main(void* arg) {
  auto& job = *static_cast<ContextJob*>(arg);
  shell::set_thread_name(std::string(kContextThreadName));
  // The kernel's copy of the name, for tools such as ps and gdb, holds 15 characters.
  const std::string short_name(kContextThreadName.substr(0, 15));
  pthread_setname_np(pthread_self(), short_name.c_str());
  const ThreadStackGuard stack_guard;
  // Every exception is caught here, because one escaping a thread start routine would call
  // std::terminate before any report is written. On any catch, job.context stays unset.
  try {
    job.context.emplace(context_thread_body(std::move(job.assets)));
  } catch (const shell::FatalError& error) {
    shell::report_fatal(error.message, error.where);
  } catch (const std::exception& error) {
    shell::report_fatal(error.what(), std::source_location::current());
  } catch (...) {
    shell::report_fatal("unknown exception", std::source_location::current());
  }
  return nullptr;
}

// Runs the context creation thread and waits for it at once.
shell::AppContext build_context_on_thread() {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) {
    shell::fatal("unable to create thread with 8MiB stack: " + shell::os_error_debug(rc));
  }
  ContextJob job{std::make_unique<shell::EmptyAssets>(), std::nullopt};
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStackSize);
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) shell::fatal("unable to create thread with 8MiB stack: " + shell::os_error_debug(rc));

  // Joining at once keeps job, which lives on this stack, valid for the thread's whole life.
  if (const int join = pthread_join(thread, nullptr); join != 0) {
    char buffer[256];
    shell::fatal(std::string("failed to join thread: ") + strerror_r(join, buffer, sizeof buffer));
  }
  if (!job.context) {
    std::fwrite(kContextFailedLine.data(), 1, kContextFailedLine.size(), stderr);
    // _Exit runs no destructors or atexit handlers and does not flush stdio, so all streams are
    // flushed first.
    std::fflush(nullptr);
    std::_Exit(shell::kFatalExitStatus);
  }
  return std::move(*job.context);
}

}  // namespace

void app_main() {
  auto created = shell::Builder::create();
  if (!created) {
    // The error text is already the error's debug form.
    shell::fatal("called `std::expected::value()` on an unexpected error: " + created.error());
  }
  shell::Builder builder = std::move(*created);
  builder.service(shell::dialog_service());
  builder.service(shell::fs_service());
  builder.command_handler(convert_file_handler{});

  shell::AppContext context = build_context_on_thread();

  auto app = std::move(builder).build(std::move(context));
  if (!app) shell::fatal("error while running the application: " + app.error().debug());
  app->run([](shell::RunEvent) {});
}

}  // namespace tessaflow
