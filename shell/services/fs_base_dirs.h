// The well-known folders of the user and of the application, by name. The path service
// resolves them for the page; the fs service expands "$HOME"-style variables of scope
// patterns with them.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

enum class BaseDir {
  app_cache, app_config, app_data, app_local_data, app_log,
  audio, cache, config, data, desktop, document, download, exe, font, home,
  local_data, log, picture, public_, resource, runtime, temp, template_, video,
};

// Accepts the folder's name in any letter case, with or without a leading "$" and with or
// without "_" or "-" between words: "home", "appData", "$APPDATA", "app_local_data".
// "executable" is also accepted for exe.
std::optional<BaseDir> parse_base_dir(std::string_view name);

// The folder on this machine. The application folders are the user's config, data, cache
// and state folders with `identifier` appended. Fails when the folder is not known here
// (for example a desktop folder that the user's settings do not name).
std::expected<std::filesystem::path, std::string> resolve_base_dir(BaseDir dir,
                                                                   std::string_view identifier);

// Replaces a leading "$NAME" of a scope pattern with its folder: "$HOME/**" -> "/home/u/**".
// A pattern without a leading variable is returned unchanged.
std::expected<std::string, std::string> expand_base_dir_variable(std::string_view pattern,
                                                                 std::string_view identifier);

}  // namespace shell
