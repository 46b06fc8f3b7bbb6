// The file-system service's own scope: the files and folders the user handed over (dialog picks,
// drops). Shared by the dialog service, which adds to it, and the fs service, which checks it.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Lexical normalisation: made absolute against the working directory, "." and ".." parts
// resolved without touching the file system, repeated and trailing "/" removed.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// The normalised path with the symbolic links of its existing part resolved, as the system
// follows them: a link's target takes its place (a ".." in a target goes up from where the
// link really lies), and from the first component that does not exist (or cannot be looked
// at) on, the rest is kept as written. With `follow_last` false a link in the last component
// is kept as it is, so the result names the link itself in a folder without links.
// Fails with ELOOP when more than 40 links are followed, and with EINVAL for a path that holds
// a NUL character.
std::expected<std::filesystem::path, int> resolve_path(const std::filesystem::path& path,
                                                       bool follow_last = true);

// Thread-safe: fs commands check it on worker threads. Entries are resolved when they are
// granted and paths when they are checked, so a link inside a granted folder reaches only what
// the scope holds anyway, and a granted link stands for what it points to.
class FsScope {
 public:
  void allow_file(const std::filesystem::path& path);
  // A folder itself; with `recursive` everything below it too.
  void allow_directory(const std::filesystem::path& path, bool recursive);
  // Resolves `path` and checks it; a path that cannot be resolved is not allowed.
  [[nodiscard]] bool is_allowed(const std::filesystem::path& path) const;
  // Checks a path that resolve_path (following the last link) produced.
  [[nodiscard]] bool covers(const std::filesystem::path& resolved) const;

 private:
  mutable std::mutex lock_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> dirs_;       // the folder and its direct entries
  std::vector<std::filesystem::path> recursive_;  // the folder and everything below it
};

}  // namespace shell
