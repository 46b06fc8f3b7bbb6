/*
 * Maps folder names to BaseDir values and resolves each value to a path on this machine. The
 * lookups use GLib's user and XDG folders, the /proc/self/exe link and a few environment
 * variables. parse_base_dir turns a name into a key and finds it in kNames. resolve_base_dir
 * switches on the value, and expand_base_dir_variable chains the two to replace a leading "$NAME"
 * segment of a scope pattern. Failures come back as readable texts, not exceptions.
 */
#include "shell/services/fs_base_dirs.h"

#include <array>
#include <cctype>
#include <utility>

#include <glib.h>
#include <unistd.h>

namespace shell {

namespace {

namespace fs = std::filesystem;

// Keys are stored already lower-case and without "_" or "-", because parse_base_dir compares its
// normalised key by exact equality. Two keys map to exe, and the array size must equal the entry
// count.
constexpr std::array<std::pair<std::string_view, BaseDir>, 25> kNames{{
    {"appcache", BaseDir::app_cache},
    {"appconfig", BaseDir::app_config},
    {"appdata", BaseDir::app_data},
    {"applocaldata", BaseDir::app_local_data},
    {"applog", BaseDir::app_log},
    {"audio", BaseDir::audio},
    {"cache", BaseDir::cache},
    {"config", BaseDir::config},
    {"data", BaseDir::data},
    {"desktop", BaseDir::desktop},
    {"document", BaseDir::document},
    {"download", BaseDir::download},
    {"exe", BaseDir::exe},
    {"executable", BaseDir::exe},
    {"font", BaseDir::font},
    {"home", BaseDir::home},
    {"localdata", BaseDir::local_data},
    {"log", BaseDir::log},
    {"picture", BaseDir::picture},
    {"public", BaseDir::public_},
    {"resource", BaseDir::resource},
    {"runtime", BaseDir::runtime},
    {"temp", BaseDir::temp},
    {"template", BaseDir::template_},
    {"video", BaseDir::video},
}};

// Linear scan that returns the first name listed for a value, so exe is shown as "exe" rather than
// "executable". It is used only to build error texts.
std::string_view display_name(BaseDir dir) {
  for (const auto& [name, value] : kNames) {
    if (value == dir) return name;
  }
  return "unknown";
}

std::expected<fs::path, std::string> special(GUserDirectory which, BaseDir dir) {
  const char* path = g_get_user_special_dir(which);
  // An empty string is treated like an unset folder, so callers never get an empty path.
  if (path == nullptr || *path == '\0') {
    return std::unexpected("the " + std::string(display_name(dir)) +
                           " folder is not set up on this system");
  }
  return fs::path(path);
}

std::expected<fs::path, std::string> executable_dir() {
  std::error_code ec;
  // Linux link to the running binary; resource resolves to the folder that holds it.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("the program's folder is unknown: " + ec.message());
  return exe.parent_path();
}

std::expected<fs::path, std::string> app_dir(const char* base, std::string_view identifier) {
  // An empty identifier fails instead of returning the bare base folder, which would make the app
  // folder equal the user-wide one.
  if (identifier.empty()) return std::unexpected(std::string("the application has no identifier"));
  return fs::path(base) / std::string(identifier);
}

}  // namespace

std::optional<BaseDir> parse_base_dir(std::string_view name) {
  std::string key;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Example: "$APP_DATA" skips "$" at index 0, drops "_" and lowercases to "appdata". A "$"
    // anywhere else is kept, so no key matches.
    if (i == 0 && c == '$') continue;
    if (c == '_' || c == '-') continue;
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const auto& [n, value] : kNames) {
    if (n == key) return value;
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> resolve_base_dir(BaseDir dir, std::string_view identifier) {
  switch (dir) {
    case BaseDir::app_cache:
      return app_dir(g_get_user_cache_dir(), identifier);
    case BaseDir::app_config:
      return app_dir(g_get_user_config_dir(), identifier);
    case BaseDir::app_data:
    // app_data and app_local_data resolve to the same folder, as data and local_data do below.
    case BaseDir::app_local_data:
      return app_dir(g_get_user_data_dir(), identifier);
    case BaseDir::app_log: {
      auto base = app_dir(g_get_user_state_dir(), identifier);
      // The error is passed on before "logs" is appended.
      if (!base) return base;
      return *base / "logs";
    }
    case BaseDir::audio:
      return special(G_USER_DIRECTORY_MUSIC, dir);
    case BaseDir::cache:
      return fs::path(g_get_user_cache_dir());
    case BaseDir::config:
      return fs::path(g_get_user_config_dir());
    case BaseDir::data:
    case BaseDir::local_data:
      return fs::path(g_get_user_data_dir());
    case BaseDir::desktop:
      return special(G_USER_DIRECTORY_DESKTOP, dir);
    case BaseDir::document:
      return special(G_USER_DIRECTORY_DOCUMENTS, dir);
    case BaseDir::download:
      return special(G_USER_DIRECTORY_DOWNLOAD, dir);
    case BaseDir::exe: {
      // Where the user's own programs go: $XDG_BIN_HOME, else ~/.local/bin.
      const char* bin = g_getenv("XDG_BIN_HOME");
      // A relative XDG_BIN_HOME is ignored and the home default is used.
      if (bin != nullptr && g_path_is_absolute(bin)) return fs::path(bin);
      return fs::path(g_get_home_dir()) / ".local" / "bin";
    }
    case BaseDir::font:
      return fs::path(g_get_user_data_dir()) / "fonts";
    case BaseDir::home:
      return fs::path(g_get_home_dir());
    case BaseDir::log:
      return fs::path(g_get_user_state_dir());
    case BaseDir::picture:
      return special(G_USER_DIRECTORY_PICTURES, dir);
    case BaseDir::public_:
      return special(G_USER_DIRECTORY_PUBLIC_SHARE, dir);
    case BaseDir::resource:
      return executable_dir();
    case BaseDir::runtime: {
      // g_get_user_runtime_dir falls back to the cache folder; only a real runtime folder counts.
      const char* runtime = g_getenv("XDG_RUNTIME_DIR");
      // Unlike the other plain folders, this case fails instead of returning a fallback path.
      if (runtime == nullptr || !g_path_is_absolute(runtime)) {
        return std::unexpected(std::string("the runtime folder is not set up on this system"));
      }
      return fs::path(runtime);
    }
    case BaseDir::temp:
      return fs::path(g_get_tmp_dir());
    case BaseDir::template_:
      return special(G_USER_DIRECTORY_TEMPLATES, dir);
    case BaseDir::video:
      return special(G_USER_DIRECTORY_VIDEOS, dir);
  }
  // Reached only for a value that matches no enumerator, such as one made by a cast.
  return std::unexpected(std::string("unknown folder"));
}

std::expected<std::string, std::string> expand_base_dir_variable(std::string_view pattern,
                                                                 std::string_view identifier) {
  if (pattern.empty() || pattern.front() != '$') return std::string(pattern);
  std::size_t end = pattern.find('/');
  if (end == std::string_view::npos) end = pattern.size();
  std::string_view variable = pattern.substr(0, end);
  auto dir = parse_base_dir(variable);
  if (!dir) return std::unexpected("unknown variable " + std::string(variable));
  auto base = resolve_base_dir(*dir, identifier);
  if (!base) return std::unexpected(base.error());
  std::string out = base->native();
  out.append(pattern.substr(end));
  return out;
}

}  // namespace shell
