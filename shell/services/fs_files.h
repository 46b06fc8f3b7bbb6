// Descriptors and the objects the fs service hands to the page by number: open files and
// line readers.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "shell/resources.h"
#include "shell/unique_fd.h"

namespace shell {

// A file the page opened. Calls on the same file from several workers take turns.
class OpenFile : public Resource {
 public:
  explicit OpenFile(UniqueFd fd) : fd_(std::move(fd)) {}
  std::mutex lock;
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// Reads a text file line by line: "\n" ends a line, a "\r" before it is dropped.
class LineReader : public Resource {
 public:
  explicit LineReader(UniqueFd fd) : fd_(std::move(fd)) {}
  // The next line, nullopt at the end of the file, or the read error's errno.
  std::expected<std::optional<std::string>, int> next();

 private:
  std::mutex lock_;
  UniqueFd fd_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool eof_ = false;
};

}  // namespace shell
