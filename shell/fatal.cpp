#include "shell/fatal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

namespace shell {

namespace {

constexpr const char* kMainName = "main";
constexpr const char* kUnnamed = "<unnamed>";

thread_local std::string t_name;
// Points into t_name once the thread is named. A constant-initialised pointer, so reading it
// from a signal handler runs no initialiser.
thread_local const char* t_name_cstr = nullptr;

bool on_main_thread() noexcept { return gettid() == getpid(); }

// Writes all of `text` to standard error, retrying short and interrupted writes.
void write_stderr(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void set_thread_name(std::string name) {
  t_name = std::move(name);
  t_name_cstr = t_name.c_str();
}

std::string thread_name() { return thread_name_in_signal(); }

const char* thread_name_in_signal() noexcept {
  if (t_name_cstr) return t_name_cstr;
  return on_main_thread() ? kMainName : kUnnamed;
}

void report_fatal(std::string_view message, const std::source_location& where) {
  std::string report = "thread '";
  report.append(thread_name_in_signal()).append("' hit a fatal error at ");
  report.append(where.file_name()).append(":").append(std::to_string(where.line()));
  report.append(":").append(std::to_string(where.column())).append(":\n");
  report.append(message).append("\n");
  // Whatever the program already buffered goes out first, then the report in one write.
  std::fflush(nullptr);
  write_stderr(report);
}

void fatal(std::string_view message, std::source_location where) {
  report_fatal(message, where);
  // Flush stdio, but run no static destructors or exit handlers: other threads may still be
  // using what they would tear down.
  std::fflush(nullptr);
  std::_Exit(kFatalExitStatus);
}

std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xf];
          out += "}";
        } else {
          out += ch;
        }
    }
  }
  out += "\"";
  return out;
}

std::string os_error_debug(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return "Os { code: " + std::to_string(code) + ", message: " + debug_quoted(text) + " }";
}

}  // namespace shell
