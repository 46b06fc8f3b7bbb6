#include "shell/services/fs_files.h"

#include <cerrno>

#include <unistd.h>

namespace shell {

std::expected<std::optional<std::string>, int> LineReader::next() {
  std::lock_guard guard(lock_);
  for (;;) {
    std::size_t newline = buffer_.find('\n', start_);
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(start_, newline - start_);
      start_ = newline + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (eof_) {
      if (start_ >= buffer_.size()) return std::optional<std::string>{};
      std::string line = buffer_.substr(start_);
      start_ = buffer_.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Drop what was handed out before reading more.
    buffer_.erase(0, start_);
    start_ = 0;
    char chunk[64 * 1024];
    ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) {
      eof_ = true;
    } else {
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace shell
