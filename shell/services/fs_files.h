// Descriptors and the objects the fs service hands to the page by number: open files and
// line readers; the one way a file is opened and read whole, shared with the image service.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/resources.h"
#include "shell/unique_fd.h"

namespace shell {

// A whole-file read (read_file, read_text_file, an image from its path) and a single line of
// read_text_file_lines hold at most this many bytes.
inline constexpr std::uint64_t kMaxWholeFileBytes = 256ull * 1024 * 1024;

// Why a file could not be opened or read: a system error number, or a text of ours where the
// system has no word for it.
struct FileError {
  int err = 0;
  std::string text;
  // "No such file or directory (os error 2)", or the text.
  [[nodiscard]] std::string message() const;
};

// "<strerror> (os error N)".
std::string os_message(int err);

// Opens `path` with `flags` (O_CLOEXEC added) and keeps it only when it is a regular file. The
// open never waits: a FIFO without a writer, a device or a socket is refused by name, not
// waited on, and O_NONBLOCK is cleared again before the descriptor is handed out.
std::expected<UniqueFd, FileError> open_regular(const std::filesystem::path& path, int flags,
                                                mode_t mode = 0666);

// The rest of the open file `fd`, up to `limit` bytes: the buffer is sized once from the file's
// size, and a file that holds more than `limit` fails with a text naming the limit.
std::expected<std::vector<std::uint8_t>, FileError> read_all(int fd, std::uint64_t limit);

// Up to `limit` bytes from the open file `fd`, into a buffer sized once from what the file
// holds past its offset; fewer at the end of the file, as reads do.
std::expected<std::vector<std::uint8_t>, FileError> read_up_to(int fd, std::uint64_t limit);

// "the file is larger than the limit of 268435456 bytes (256 MiB) for whole-file reads"
std::string too_large_text(std::uint64_t limit);

// A file the page opened. Calls on the same file from several workers take turns.
class OpenFile : public Resource {
 public:
  explicit OpenFile(UniqueFd fd) : fd_(std::move(fd)) {}
  std::mutex lock;
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// Reads a text file line by line: "\n" ends a line, a "\r" before it is dropped. A line longer
// than kMaxWholeFileBytes fails instead of being gathered.
class LineReader : public Resource {
 public:
  explicit LineReader(UniqueFd fd) : fd_(std::move(fd)) {}
  // The next line, nullopt at the end of the file, or why it cannot be read.
  std::expected<std::optional<std::string>, FileError> next();

 private:
  std::mutex lock_;
  UniqueFd fd_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool eof_ = false;
};

}  // namespace shell
