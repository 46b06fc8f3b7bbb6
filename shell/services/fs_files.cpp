#include "shell/services/fs_files.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace {

// "not a regular file but a FIFO", for a file that is neither regular nor a folder.
FileError not_regular(mode_t mode) {
  const char* kind = "a file of an unknown kind";
  if (S_ISFIFO(mode)) kind = "a FIFO";
  if (S_ISSOCK(mode)) kind = "a socket";
  if (S_ISCHR(mode)) kind = "a character device";
  if (S_ISBLK(mode)) kind = "a block device";
  return FileError{0, std::string("not a regular file but ") + kind};
}

std::string mib(std::uint64_t bytes) {
  return std::to_string(bytes) + " bytes (" + std::to_string(bytes / (1024 * 1024)) + " MiB)";
}

}  // namespace

std::string os_message(int err) {
  return std::error_code(err, std::generic_category()).message() + " (os error " + std::to_string(err) + ")";
}

std::string FileError::message() const { return text.empty() ? os_message(err) : text; }

std::string too_large_text(std::uint64_t limit) {
  return "the file is larger than the limit of " + mib(limit) + " for whole-file reads";
}

std::expected<UniqueFd, FileError> open_regular(const std::filesystem::path& path, int flags, mode_t mode) {
  UniqueFd fd;
  for (;;) {
    fd.reset(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
    if (fd) break;
    if (errno == EINTR) continue;
    // A FIFO without a reader or a socket refuses a non-blocking open (ENXIO): say what it is.
    const int err = errno;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      return std::unexpected(not_regular(st.st_mode));
    }
    return std::unexpected(FileError{err, {}});
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(FileError{errno, {}});
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(FileError{EISDIR, {}});
    return std::unexpected(not_regular(st.st_mode));
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return std::unexpected(FileError{errno, {}});
  }
  return fd;
}

namespace {

// How much the open regular file holds past its offset.
std::expected<std::uint64_t, FileError> bytes_left(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(FileError{errno, {}});
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || st.st_size <= at) return 0;
  return static_cast<std::uint64_t>(st.st_size - at);
}

// Reads into `out` from `filled` on until it is full or the file ends; how full it is then.
std::expected<std::size_t, FileError> fill(int fd, std::vector<std::uint8_t>& out, std::size_t filled) {
  while (filled < out.size()) {
    ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError{errno, {}});
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FileError> read_all(int fd, std::uint64_t limit) {
  auto left = bytes_left(fd);
  if (!left) return std::unexpected(left.error());
  if (*left > limit) return std::unexpected(FileError{0, too_large_text(limit)});
  // One byte past the expected end, so the read that finds the end needs no second buffer. Files
  // that report no size (those of /proc) start with a page-sized buffer and grow.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(*left == 0 ? 4096 : *left + 1));
  std::size_t filled = 0;
  for (;;) {
    auto now = fill(fd, out, filled);
    if (!now) return std::unexpected(now.error());
    filled = *now;
    if (filled > limit) return std::unexpected(FileError{0, too_large_text(limit)});
    if (filled < out.size()) break;  // the end of the file
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.size() * 2, limit + 1)));
  }
  out.resize(filled);
  return out;
}

std::expected<std::vector<std::uint8_t>, FileError> read_up_to(int fd, std::uint64_t limit) {
  auto left = bytes_left(fd);
  if (!left) return std::unexpected(left.error());
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::min<std::uint64_t>(limit, *left > 0 ? *left : 64 * 1024)));
  auto filled = fill(fd, out, 0);
  if (!filled) return std::unexpected(filled.error());
  out.resize(*filled);
  return out;
}

std::expected<std::optional<std::string>, FileError> LineReader::next() {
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
    if (buffer_.size() > kMaxWholeFileBytes) {
      return std::unexpected(FileError{0, "a line is longer than the limit of " + mib(kMaxWholeFileBytes)});
    }
    char chunk[64 * 1024];
    ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError{errno, {}});
    }
    if (n == 0) {
      eof_ = true;
    } else {
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace shell
