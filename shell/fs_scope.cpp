#include "shell/fs_scope.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace fs = std::filesystem;

fs::path normalize_path(const fs::path& path) {
  fs::path absolute = path;
  if (!absolute.is_absolute()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    absolute = (ec ? fs::path("/") : cwd) / path;
  }
  // Walk the components by hand: fs::path::lexically_normal keeps a trailing separator and
  // its ".." handling is not what a scope check needs at the root.
  std::vector<std::string> parts;
  const std::string& text = absolute.native();
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == '/') ++i;
    std::size_t end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + i, end - i);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." at the root stays at the root
    } else {
      parts.emplace_back(part);
    }
    i = end;
  }
  if (parts.empty()) return fs::path("/");
  std::string out;
  for (const auto& part : parts) {
    out += '/';
    out += part;
  }
  return fs::path(std::move(out));
}

namespace {

// The components of `text` split at "/", empty ones left out, pushed so that the first one is
// at the back.
void push_reversed(std::vector<std::string>& stack, std::string_view text) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i) parts.emplace_back(text.substr(i, end - i));
    i = end + 1;
  }
  stack.insert(stack.end(), parts.rbegin(), parts.rend());
}

void drop_last(std::string& path) {
  auto slash = path.rfind('/');
  path.erase(slash == std::string::npos ? 0 : slash);
}

// The target of the link at `path`, or nullopt when it cannot be read.
std::optional<std::string> link_target(const std::string& path, std::size_t size_hint) {
  std::string target(std::max<std::size_t>(size_hint, 64) + 1, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);  // the link changed since it was looked at
  }
}

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one lookup

}  // namespace

std::expected<fs::path, int> resolve_path(const fs::path& path, bool follow_last) {
  // The system reads a path only up to a NUL: the scope would judge one path and the system
  // use another ("dir/..\0" is below "dir" as text, the folder above it as a file name).
  if (path.native().find('\0') != std::string::npos) return std::unexpected(EINVAL);
  std::vector<std::string> pending;
  push_reversed(pending, normalize_path(path).native());
  std::string done;  // the resolved part; "" is the root
  bool missing = false;
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      drop_last(done);  // `done` holds no links, so its parent is the real one
      continue;
    }
    std::string next = done + "/" + part;
    const bool as_written = missing || (pending.empty() && !follow_last);
    struct stat st {};
    if (!as_written && ::lstat(next.c_str(), &st) != 0) {
      missing = true;
    } else if (!as_written && S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return std::unexpected(ELOOP);
      auto target = link_target(next, static_cast<std::size_t>(st.st_size));
      if (target && !target->empty()) {
        if (target->starts_with('/')) done.clear();
        push_reversed(pending, *target);
        continue;
      }
      missing = true;
    }
    done = std::move(next);
  }
  return done.empty() ? fs::path("/") : fs::path(std::move(done));
}

namespace {

// `inner` lies strictly below `outer`, component by component ("/a/b" is not below "/a/bc").
bool strictly_below(const std::string& inner, const std::string& outer) {
  if (outer == "/") return inner.size() > 1;
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         inner[outer.size()] == '/';
}

std::string parent_of(const std::string& p) {
  auto slash = p.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return p.substr(0, slash);
}

void add_unique(std::vector<fs::path>& list, fs::path p) {
  if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(std::move(p));
}

// A granted entry as the scope keeps it: resolved, or as written when it loops (then nothing
// below it can be reached through it anyway).
fs::path granted_entry(const fs::path& path) {
  auto resolved = resolve_path(path);
  return resolved ? std::move(*resolved) : normalize_path(path);
}

}  // namespace

void FsScope::allow_file(const fs::path& path) {
  fs::path entry = granted_entry(path);
  std::lock_guard guard(lock_);
  add_unique(files_, std::move(entry));
}

void FsScope::allow_directory(const fs::path& path, bool recursive) {
  fs::path entry = granted_entry(path);
  std::lock_guard guard(lock_);
  add_unique(recursive ? recursive_ : dirs_, std::move(entry));
}

bool FsScope::is_allowed(const fs::path& path) const {
  auto resolved = resolve_path(path);
  return resolved && covers(*resolved);
}

bool FsScope::covers(const fs::path& resolved) const {
  const std::string& p = resolved.native();
  std::lock_guard guard(lock_);
  for (const auto& f : files_) {
    if (f.native() == p) return true;
  }
  if (!dirs_.empty()) {
    const std::string parent = parent_of(p);
    for (const auto& d : dirs_) {
      if (d.native() == p || (p != "/" && d.native() == parent)) return true;
    }
  }
  for (const auto& r : recursive_) {
    if (r.native() == p || strictly_below(p, r.native())) return true;
  }
  return false;
}

}  // namespace shell
