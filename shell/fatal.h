// Fatal errors: the report (thread name, source location, message) on standard error, then the
// process ends with status 101.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace shell {

inline constexpr int kFatalExitStatus = 101;

// The name used in reports for the calling thread; the kernel keeps only 15 characters of a
// thread name, so the full one is held here.
void set_thread_name(std::string name);
[[nodiscard]] std::string thread_name();
// The same name for a signal handler: it neither allocates nor locks. The pointer stays valid
// until the thread is renamed or ends.
[[nodiscard]] const char* thread_name_in_signal() noexcept;

// Writes the report and exits with kFatalExitStatus.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Thrown to end a thread abnormally (context creation); the thread's wrapper reports it.
struct FatalError {
  std::string message;
  std::source_location where;
};

// The debug form of a text for reports: quoted, with quotes, backslashes and control
// characters escaped.
[[nodiscard]] std::string debug_quoted(std::string_view text);

// The debug form of an operating-system error number, e.g.
// Os { code: 11, message: "Resource temporarily unavailable" }.
[[nodiscard]] std::string os_error_debug(int code);

// Writes the report only.
void report_fatal(std::string_view message, const std::source_location& where);

}  // namespace shell
