// Helpers for the conversion tests: temporary folders, environment and working-directory
// guards, and fake programs written as shell scripts.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace conversion_testing {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::path("/tmp") / "tessaflow-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Restores the given environment variables and the working directory when it ends.
class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::string> names) : cwd_(fs::current_path()) {
    for (auto& name : names) {
      const char* value = std::getenv(name.c_str());
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    fs::current_path(cwd_, ignored);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  fs::path cwd_;
  std::map<std::string, std::optional<std::string>> saved_;
};

inline void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Writes an executable /bin/sh script.
inline void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Splits NUL-terminated records.
inline std::vector<std::string> split_records(const std::string& bytes) {
  std::vector<std::string> records;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    records.push_back(bytes.substr(start, end - start));
  return records;
}

// Script lines that record how the script was started into `log`: its arguments, working
// directory, TMPDIR, what its standard input and output are and the descriptors a program it
// starts inherits (as `ls -l` lists them).
inline std::string recorder(const fs::path& log) {
  const std::string dir = log.string();
  return "mkdir -p '" + dir +
         "'\n"
         "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
         dir +
         "/args'\n"
         "pwd -P > '" +
         dir +
         "/cwd'\n"
         "if [ \"${TMPDIR+set}\" = set ]; then printf '%s' \"$TMPDIR\" > '" +
         dir +
         "/tmpdir'; fi\n"
         "readlink /proc/self/fd/0 > '" +
         dir +
         "/stdin'\n"
         "stdout=$(readlink /proc/$$/fd/1); printf '%s\\n' \"$stdout\" > '" +
         dir +
         "/stdout'\n"
         "ls -l /proc/self/fd > '" +
         dir +
         "/fds'\n"
         "echo started >> '" +
         dir + "/runs'\n";
}

// The descriptor numbers in `ls -l /proc/self/fd` output, leaving out the one that ls opened for
// the listing itself (it refers to a /proc folder).
inline std::set<std::string> listed_descriptors(const std::string& listing) {
  std::istringstream lines(listing);
  std::set<std::string> fds;
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos || line.compare(arrow + 4, 6, "/proc/") == 0) continue;
    const auto blank = line.rfind(' ', arrow - 1);
    fds.insert(line.substr(blank + 1, arrow - blank - 1));
  }
  return fds;
}

inline std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// True when this process has no child, waited for or not.
inline bool has_no_child() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The entries of a folder in listing order.
inline std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

}  // namespace conversion_testing
