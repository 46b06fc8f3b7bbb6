/*
 * Matches normalised paths against glob patterns and compiles scope lists into allow and deny
 * pattern lists. compile_fs_scope turns each JSON entry (a string, or an object with a string
 * "path") into a pattern. It expands a leading base-folder variable and normalises the result.
 * allows and forbids then test a path against each list with path_glob_match. In a pattern, "*"
 * never crosses "/", "**" does, "?" is one non-slash character, "[...]" is a class, and the whole
 * path must match.
 */
#include "shell/services/fs_patterns.h"

#include <optional>
#include <utility>

#include "shell/fs_scope.h"
#include "shell/services/fs_base_dirs.h"

namespace shell {

namespace {

// One "[...]" class of a pattern.
struct CharClass {
  bool negate = false;
  std::vector<std::pair<char, char>> ranges;
  std::size_t end = 0;  // index just after the closing "]"

  [[nodiscard]] bool matches(char c) const {
    // A class never matches "/", even when negated.
    if (c == '/') return false;
    bool found = false;
    for (auto [lo, hi] : ranges) {
      // A reversed range such as "[z-a]" matches nothing.
      if (lo <= c && c <= hi) found = true;
    }
    return found != negate;
  }
};

// The class that starts with the "[" at pattern[at], or nullopt when it is not closed (the
// "[" is then literal). A "]" right after the opening (or after "!"/"^") is a member.
std::optional<CharClass> parse_class(std::string_view pattern, std::size_t at) {
  CharClass cls;
  std::size_t i = at + 1;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    cls.negate = true;
    ++i;
  }
  bool first = true;
  // Thanks to first, "[]a]" holds "]" and "a" instead of being an empty class.
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    char lo = pattern[i];
    // A "-" right before "]" is literal: "[a-]" holds "a" and "-".
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      cls.ranges.emplace_back(lo, pattern[i + 2]);
      i += 3;
    } else {
      cls.ranges.emplace_back(lo, lo);
      ++i;
    }
  }
  // Unclosed, so the caller falls through to the literal branch and matches "[" itself.
  if (i >= pattern.size()) return std::nullopt;
  cls.end = i + 1;
  return cls;
}

}  // namespace

// Steps through the pattern one token at a time, keeping the set of path prefixes it can match, so
// the cost is pattern length times path length.
bool path_glob_match(std::string_view pattern, std::string_view path) {
  // reach[j]: the pattern consumed so far can match path[0, j).
  std::vector<char> reach(path.size() + 1, 0);
  reach[0] = 1;
  std::size_t pi = 0;
  while (pi < pattern.size()) {
    std::vector<char> next(path.size() + 1, 0);
    const char p = pattern[pi];
    std::size_t step = 1;
    if (p == '*') {
      const bool deep = pi + 1 < pattern.size() && pattern[pi + 1] == '*';
      if (deep) step = 2;
      bool on = false;
      for (std::size_t j = 0; j <= path.size(); ++j) {
        if (reach[j]) on = true;
        if (on) next[j] = 1;
        if (j < path.size() && !deep && path[j] == '/') on = false;
      }
    } else if (p == '?') {
      for (std::size_t j = 0; j < path.size(); ++j) {
        if (reach[j] && path[j] != '/') next[j + 1] = 1;
      }
    } else if (auto cls = p == '[' ? parse_class(pattern, pi) : std::nullopt) {
      step = cls->end - pi;
      for (std::size_t j = 0; j < path.size(); ++j) {
        if (reach[j] && cls->matches(path[j])) next[j + 1] = 1;
      }
    } else {
      for (std::size_t j = 0; j < path.size(); ++j) {
        if (reach[j] && path[j] == p) next[j + 1] = 1;
      }
    }
    reach.swap(next);
    pi += step;
  }
  // The whole path must be consumed, so an empty pattern matches only an empty path.
  return reach[path.size()] != 0;
}

bool FsPatternScope::allows(std::string_view normalised) const {
  // Any one matching allow pattern is enough, and an empty allow list allows nothing.
  for (const auto& p : allow) {
    if (path_glob_match(p, normalised)) return true;
  }
  return false;
}

bool FsPatternScope::forbids(std::string_view normalised) const {
  for (const auto& p : deny) {
    if (path_glob_match(p, normalised)) return true;
  }
  return false;
}

namespace {

std::expected<std::string, std::string> convert_entry(const ScopeEntry& entry,
                                                      std::string_view identifier) {
  const nlohmann::json* path = nullptr;
  if (entry.is_string()) {
    path = &entry;
  } else if (entry.is_object()) {
    if (auto it = entry.find("path"); it != entry.end() && it->is_string()) path = &*it;
  }
  if (path == nullptr) {
    // The replace handler lets entries with invalid UTF-8 be quoted in the error without the dump
    // throwing.
    return std::unexpected("error deserializing scope: expected an object with a string \"path\", found " +
                           entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  auto expanded = expand_base_dir_variable(path->get<std::string>(), identifier);
  if (!expanded) return std::unexpected("error deserializing scope: " + expanded.error());
  // Checked after expansion, so a variable cannot leave an empty pattern.
  if (expanded->empty()) return std::unexpected(std::string("error deserializing scope: empty path"));
  return normalize_path(*expanded).native();
}

}  // namespace

std::expected<FsPatternScope, std::string> compile_fs_scope(const ScopeLists& lists,
                                                            std::string_view identifier) {
  FsPatternScope scope;
  // The first bad entry in either list fails the whole scope, and no partial scope is returned.
  for (const auto& entry : lists.allow) {
    auto p = convert_entry(entry, identifier);
    if (!p) return std::unexpected(p.error());
    scope.allow.push_back(std::move(*p));
  }
  for (const auto& entry : lists.deny) {
    auto p = convert_entry(entry, identifier);
    if (!p) return std::unexpected(p.error());
    scope.deny.push_back(std::move(*p));
  }
  return scope;
}

}  // namespace shell
