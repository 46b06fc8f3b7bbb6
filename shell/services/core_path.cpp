// "path": path text operations (POSIX rules, nothing touches the disk) and the well-known
// folders.
//   join {paths: [..]}   normalize {path}   resolve {paths: [..]}   dirname {path}
//   extname {path} ("md" for "a.md", "" without one)   basename {path, ext?}
//   is_absolute {path}   resolve_directory {directory: "home" | "appData" | ..., path?}
#include <vector>

#include "shell/context.h"
#include "shell/fs_scope.h"
#include "shell/services/command_lists.h"
#include "shell/services/core_parts.h"
#include "shell/services/core_support.h"
#include "shell/services/fs_base_dirs.h"

namespace shell {

namespace {

// Collapses repeated "/", "." parts and "x/.." pairs; keeps a path relative when it is and
// keeps the ".." that lead out of a relative path. Empty gives ".".
std::string normalize_text(std::string_view path) {
  // Splits on '/' with the loop running up to i == size, so the last segment, even an empty one,
  // is seen. Example: "a/./b/../../.." keeps a, skips ".", keeps b, pops b, pops a, and then
  // pushes ".." because the path is relative, giving "..". In an absolute path a ".." at the root
  // is dropped: "/../x" gives "/x".
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    // At the last segment end == size, so i becomes size + 1 and the loop ends.
    i = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  // "" and "./." both give "."; "/" gives "/" because out starts with the slash.
  if (out.empty()) out = ".";
  return out;
}

// A lone "/" is kept, so root stays root; "a//" becomes "a".
std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// "/a/b/" gives "b", "file" gives "file", and "/" or "///" gives "".
std::string basename_of(std::string_view path) {
  path = strip_trailing_slashes(path);
  if (path == "/") return "";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "/a/b" gives "/a", "/a" gives "/" (the part before the slash is empty), "a" gives ".", and
// "a//b" gives "a" because the slashes before the name are stripped.
std::string dirname_of(std::string_view path) {
  path = strip_trailing_slashes(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = strip_trailing_slashes(path.substr(0, slash));
  return dir.empty() ? "/" : std::string(dir);
}

// Takes the text after the last dot of the base name: "x.tar.gz" gives "gz". A leading dot is not
// an extension, so ".bashrc" gives "". "a." gives "".
std::string extname_of(std::string_view path) {
  std::string name = basename_of(path);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

// "paths" must be an array of strings. The first element that is not a string fails the whole
// call, and nothing is partly used.
std::expected<std::vector<std::string>, std::string> paths_arg(const Invoke& call) {
  auto paths = call.arg<Json>("paths");
  if (!paths) return std::unexpected(paths.error());
  if (!paths->is_array()) {
    return std::unexpected(
        invalid_args(call.command, "paths", "invalid type: " + describe_found(*paths) + ", expected a sequence"));
  }
  std::vector<std::string> out;
  for (const auto& p : *paths) {
    if (!p.is_string()) {
      return std::unexpected(invalid_args(call.command, "paths",
                                          "invalid type: " + describe_found(p) + ", expected a string"));
    }
    out.push_back(p.get<std::string>());
  }
  return out;
}

using TextFn = std::function<std::expected<Json, std::string>(const Invoke&, ServiceContext&)>;

// Turns a value-or-error function into a command. An error rejects with its text. A value resolves
// through resolve_lossy, so path text that is not valid UTF-8 is still answered.
CommandFn text_command(TextFn fn) {
  return [fn = std::move(fn)](Invoke call, ServiceContext& ctx) {
    auto value = fn(call, ctx);
    if (!value) return call.responder.reject(value.error());
    resolve_lossy(call.responder, *value);
  };
}

// A command of one "path" argument.
CommandFn on_path(std::function<Json(const std::string&)> fn) {
  return text_command([fn = std::move(fn)](const Invoke& call, ServiceContext&) -> std::expected<Json, std::string> {
    auto path = call.arg<std::string>("path");
    if (!path) return std::unexpected(path.error());
    return fn(*path);
  });
}

}  // namespace

// is_absolute only checks for a leading '/', without normalizing.
Service path_core_service() {
  std::map<std::string_view, CommandFn> handlers{
      {"normalize", on_path([](const std::string& p) { return Json(normalize_text(p)); })},
      {"dirname", on_path([](const std::string& p) { return Json(dirname_of(p)); })},
      {"extname", on_path([](const std::string& p) { return Json(extname_of(p)); })},
      {"is_absolute", on_path([](const std::string& p) { return Json(p.starts_with('/')); })},
      {"basename",
       text_command([](const Invoke& call, ServiceContext&) -> std::expected<Json, std::string> {
         auto path = call.arg<std::string>("path");
         if (!path) return std::unexpected(path.error());
         auto ext = call.optional_arg<std::string>("ext");
         if (!ext) return std::unexpected(ext.error());
         std::string name = basename_of(*path);
         // "md" and ".md" mean the same suffix. The name must be longer than the suffix: "a.md"
         // gives "a", but ".md" with ext "md" stays ".md". An empty ext strips nothing.
         if (*ext && !(*ext)->empty()) {
           std::string suffix = (*ext)->starts_with('.') ? **ext : "." + **ext;
           if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
         }
         return Json(name);
       })},
      {"join",
       text_command([](const Invoke& call, ServiceContext&) -> std::expected<Json, std::string> {
         auto paths = paths_arg(call);
         if (!paths) return std::unexpected(paths.error());
         // Empty entries are skipped, the rest are joined with '/' and normalized: ["a/", "",
         // "../b"] gives "a//../b" and then "b". No entries give ".".
         std::string joined;
         for (const auto& p : *paths) {
           if (p.empty()) continue;
           if (!joined.empty()) joined += '/';
           joined += p;
         }
         return Json(normalize_text(joined));
       })},
      // From the right, up to the first absolute path; the working folder before the rest.
      {"resolve",
       text_command([](const Invoke& call, ServiceContext&) -> std::expected<Json, std::string> {
         auto paths = paths_arg(call);
         if (!paths) return std::unexpected(paths.error());
         std::string joined;
         // Each entry is put in front of what is gathered, stopping after the first absolute one:
         // ["/x", "a", "/y", "b"] gives "/y/b", and "/x" and "a" are never read.
         for (auto it = paths->rbegin(); it != paths->rend(); ++it) {
           if (it->empty()) continue;
           joined = joined.empty() ? *it : *it + "/" + joined;
           if (it->starts_with('/')) break;
         }
         return Json(normalize_path(joined).native());
       })},
      {"resolve_directory",
       text_command([](const Invoke& call, ServiceContext& ctx) -> std::expected<Json, std::string> {
         auto directory = call.arg<std::string>("directory");
         if (!directory) return std::unexpected(directory.error());
         auto path = call.optional_arg<std::string>("path");
         if (!path) return std::unexpected(path.error());
         // An unknown directory name rejects. The base is found from the app identifier in the
         // config.
         auto which = parse_base_dir(*directory);
         if (!which) return std::unexpected("unknown directory " + *directory);
         auto base = resolve_base_dir(*which, ctx.app_context().config.identifier);
         if (!base) return std::unexpected(base.error());
         std::string out = base->native();
         // An absent or empty path returns the base as given. Otherwise the joined text is
         // normalized, so ".." parts in the path use up the base's last components.
         if (*path && !(*path)->empty()) out = normalize_text(out + "/" + **path);
         return Json(out);
       })},
  };
  // Only names in the path command list are registered; a handler above that is not listed is
  // dropped.
  return Service{"path", "", command_table(commands::path, handlers), {}};
}

}  // namespace shell
