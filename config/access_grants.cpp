// The access table of window "main", compiled in already resolved: every command of the shell's
// services that the application's own page may call, with one entry per permission that grants it.
#include "config/access_grants.h"

#include <array>
#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "shell/fatal.h"

namespace tessaflow {
namespace {

struct AllowedCommand {
  std::string_view name;  // "plugin:" + service + "|" + command
  std::size_t entries;    // how many granted permissions allow it
};

// The default sets of the core, dialog and fs services, plus the dialog permissions
// "allow-ask", "allow-confirm", "allow-message", "allow-open", "allow-save" and the fs
// permissions "allow-exists", "allow-read", "allow-write". "plugin:dialog|confirm" is not
// here on purpose: no permission allows it, so the page's confirm() always fails.
constexpr std::array<AllowedCommand, 106> kAllowedCommands{{
    {"plugin:app|bundle_type", 1},
    {"plugin:app|identifier", 1},
    {"plugin:app|name", 1},
    {"plugin:app|register_listener", 1},
    {"plugin:app|remove_listener", 1},
    {"plugin:app|shell_version", 1},
    {"plugin:app|supports_multiple_windows", 1},
    {"plugin:app|version", 1},
    {"plugin:dialog|message", 4},
    {"plugin:dialog|open", 2},
    {"plugin:dialog|save", 2},
    {"plugin:event|emit", 1},
    {"plugin:event|emit_to", 1},
    {"plugin:event|listen", 1},
    {"plugin:event|unlisten", 1},
    {"plugin:fs|exists", 2},
    {"plugin:fs|mkdir", 1},
    {"plugin:fs|read", 1},
    {"plugin:fs|read_dir", 1},
    {"plugin:fs|read_file", 1},
    {"plugin:fs|read_text_file", 1},
    {"plugin:fs|read_text_file_lines", 1},
    {"plugin:fs|read_text_file_lines_next", 1},
    {"plugin:fs|scope-app-index", 1},
    {"plugin:fs|scope-app-recursive", 1},
    {"plugin:fs|write", 1},
    {"plugin:image|from_bytes", 1},
    {"plugin:image|from_path", 1},
    {"plugin:image|new", 1},
    {"plugin:image|rgba", 1},
    {"plugin:image|size", 1},
    {"plugin:menu|append", 1},
    {"plugin:menu|create_default", 1},
    {"plugin:menu|get", 1},
    {"plugin:menu|insert", 1},
    {"plugin:menu|is_checked", 1},
    {"plugin:menu|is_enabled", 1},
    {"plugin:menu|items", 1},
    {"plugin:menu|new", 1},
    {"plugin:menu|popup", 1},
    {"plugin:menu|prepend", 1},
    {"plugin:menu|remove", 1},
    {"plugin:menu|remove_at", 1},
    {"plugin:menu|set_accelerator", 1},
    {"plugin:menu|set_as_app_menu", 1},
    {"plugin:menu|set_as_help_menu_for_nsapp", 1},
    {"plugin:menu|set_as_window_menu", 1},
    {"plugin:menu|set_as_windows_menu_for_nsapp", 1},
    {"plugin:menu|set_checked", 1},
    {"plugin:menu|set_enabled", 1},
    {"plugin:menu|set_icon", 1},
    {"plugin:menu|set_text", 1},
    {"plugin:menu|text", 1},
    {"plugin:path|basename", 1},
    {"plugin:path|dirname", 1},
    {"plugin:path|extname", 1},
    {"plugin:path|is_absolute", 1},
    {"plugin:path|join", 1},
    {"plugin:path|normalize", 1},
    {"plugin:path|resolve", 1},
    {"plugin:path|resolve_directory", 1},
    {"plugin:resources|close", 1},
    {"plugin:tray|get_by_id", 1},
    {"plugin:tray|new", 1},
    {"plugin:tray|remove_by_id", 1},
    {"plugin:tray|set_icon", 1},
    {"plugin:tray|set_icon_as_template", 1},
    {"plugin:tray|set_icon_with_as_template", 1},
    {"plugin:tray|set_menu", 1},
    {"plugin:tray|set_show_menu_on_left_click", 1},
    {"plugin:tray|set_temp_dir_path", 1},
    {"plugin:tray|set_title", 1},
    {"plugin:tray|set_tooltip", 1},
    {"plugin:tray|set_visible", 1},
    {"plugin:webview|get_all_webviews", 1},
    {"plugin:webview|internal_toggle_devtools", 1},
    {"plugin:webview|webview_position", 1},
    {"plugin:webview|webview_size", 1},
    {"plugin:window|activity_name", 1},
    {"plugin:window|available_monitors", 1},
    {"plugin:window|current_monitor", 1},
    {"plugin:window|cursor_position", 1},
    {"plugin:window|get_all_windows", 1},
    {"plugin:window|inner_position", 1},
    {"plugin:window|inner_size", 1},
    {"plugin:window|internal_toggle_maximize", 1},
    {"plugin:window|is_always_on_top", 1},
    {"plugin:window|is_closable", 1},
    {"plugin:window|is_decorated", 1},
    {"plugin:window|is_enabled", 1},
    {"plugin:window|is_focused", 1},
    {"plugin:window|is_fullscreen", 1},
    {"plugin:window|is_maximizable", 1},
    {"plugin:window|is_maximized", 1},
    {"plugin:window|is_minimizable", 1},
    {"plugin:window|is_minimized", 1},
    {"plugin:window|is_resizable", 1},
    {"plugin:window|is_visible", 1},
    {"plugin:window|monitor_from_point", 1},
    {"plugin:window|outer_position", 1},
    {"plugin:window|outer_size", 1},
    {"plugin:window|primary_monitor", 1},
    {"plugin:window|scale_factor", 1},
    {"plugin:window|scene_identifier", 1},
    {"plugin:window|theme", 1},
    {"plugin:window|title", 1},
}};

constexpr std::string_view kMainWindow = "main";

// One grant for the application's own page in window "main", without web-view patterns or a
// command scope.
shell::GrantEntry main_window_entry() {
  auto pattern = shell::GlobPattern::compile(kMainWindow);
  if (!pattern)
    throw shell::FatalError{"cannot compile window pattern \"main\": " + pattern.error(),
                            std::source_location::current()};
  shell::GrantEntry entry;
  entry.context.local = true;
  entry.windows.push_back(std::move(*pattern));
  return entry;
}

}  // namespace

shell::AccessGrants build_access_grants() {
  shell::AccessGrants grants;
  for (const AllowedCommand& command : kAllowedCommands) {
    std::vector<shell::GrantEntry> entries;
    entries.reserve(command.entries);
    for (std::size_t i = 0; i < command.entries; ++i) entries.push_back(main_window_entry());
    grants.allowed.emplace(std::string(command.name), std::move(entries));
  }
  // The fs default set brings the web-view data denials, which carry no scope entry: the
  // service's global scope exists with both lists empty, so the grants give it no path.
  grants.global_scopes.emplace("fs", shell::ScopeLists{});
  return grants;
}

}  // namespace tessaflow
