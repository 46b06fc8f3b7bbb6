// The file-system service's own scope: the files and folders the user handed over (dialog picks,
// drops). Shared by the dialog service, which adds to it, and the fs service, which checks it.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Lexical normalisation: made absolute against the working directory, "." and ".." parts
// resolved without touching the file system, repeated and trailing "/" removed.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// Thread-safe: fs commands check it on worker threads.
class FsScope {
 public:
  void allow_file(const std::filesystem::path& path);
  // A folder itself; with `recursive` everything below it too.
  void allow_directory(const std::filesystem::path& path, bool recursive);
  [[nodiscard]] bool is_allowed(const std::filesystem::path& path) const;

 private:
  mutable std::mutex lock_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> dirs_;       // the folder and its direct entries
  std::vector<std::filesystem::path> recursive_;  // the folder and everything below it
};

}  // namespace shell
