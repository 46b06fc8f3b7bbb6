#include "shell/fs_scope.h"

#include <algorithm>
#include <system_error>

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

}  // namespace

void FsScope::allow_file(const fs::path& path) {
  std::lock_guard guard(lock_);
  add_unique(files_, normalize_path(path));
}

void FsScope::allow_directory(const fs::path& path, bool recursive) {
  std::lock_guard guard(lock_);
  add_unique(recursive ? recursive_ : dirs_, normalize_path(path));
}

bool FsScope::is_allowed(const fs::path& path) const {
  const fs::path normal = normalize_path(path);
  const std::string& p = normal.native();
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
