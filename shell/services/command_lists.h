// The page commands of every service of the shell, written once: the services register their
// handlers under these names, and the permission manifests name them.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace shell::commands {

// Core services. Each list starts with the commands of the service's default permission set,
// in that set's order, followed by the service's further commands.

inline constexpr std::array<std::string_view, 15> app{
    "version",
    "name",
    "shell_version",
    "identifier",
    "bundle_type",
    "register_listener",
    "remove_listener",
    "supports_multiple_windows",
    "app_hide",
    "app_show",
    "default_window_icon",
    "exit",
    "restart",
    "set_app_theme",
    "set_dock_visibility",
};

inline constexpr std::array<std::string_view, 4> event{
    "listen",
    "unlisten",
    "emit",
    "emit_to",
};

inline constexpr std::array<std::string_view, 5> image{
    "new",
    "from_bytes",
    "from_path",
    "rgba",
    "size",
};

inline constexpr std::array<std::string_view, 22> menu{
    "new",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp",
    "is_checked",
    "set_checked",
    "set_icon",
};

inline constexpr std::array<std::string_view, 8> path{
    "resolve_directory",
    "resolve",
    "normalize",
    "join",
    "dirname",
    "extname",
    "basename",
    "is_absolute",
};

inline constexpr std::array<std::string_view, 1> resources{
    "close",
};

inline constexpr std::array<std::string_view, 12> tray{
    "new",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir_path",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_show_menu_on_left_click",
};

inline constexpr std::array<std::string_view, 18> webview{
    "get_all_webviews",
    "webview_position",
    "webview_size",
    "internal_toggle_devtools",
    "create_webview",
    "create_webview_window",
    "webview_close",
    "webview_show",
    "webview_hide",
    "set_webview_size",
    "set_webview_position",
    "set_webview_focus",
    "set_webview_zoom",
    "set_webview_background_color",
    "clear_all_browsing_data",
    "reparent",
    "reload",
    "print",
};

inline constexpr std::array<std::string_view, 78> window{
    // default set
    "get_all_windows",
    "scale_factor",
    "inner_position",
    "outer_position",
    "inner_size",
    "outer_size",
    "is_fullscreen",
    "is_minimized",
    "is_maximized",
    "is_focused",
    "is_decorated",
    "is_resizable",
    "is_maximizable",
    "is_minimizable",
    "is_closable",
    "is_visible",
    "is_enabled",
    "title",
    "current_monitor",
    "primary_monitor",
    "monitor_from_point",
    "available_monitors",
    "cursor_position",
    "theme",
    "is_always_on_top",
    "activity_name",
    "scene_identifier",
    "internal_toggle_maximize",
    // further commands
    "create",
    "set_title",
    "set_size",
    "set_position",
    "set_min_size",
    "set_max_size",
    "set_size_constraints",
    "minimize",
    "unminimize",
    "maximize",
    "unmaximize",
    "toggle_maximize",
    "close",
    "destroy",
    "hide",
    "show",
    "center",
    "set_focus",
    "set_focusable",
    "set_resizable",
    "set_maximizable",
    "set_minimizable",
    "set_closable",
    "set_enabled",
    "set_decorations",
    "set_shadow",
    "set_effects",
    "set_fullscreen",
    "set_simple_fullscreen",
    "set_always_on_top",
    "set_always_on_bottom",
    "set_visible_on_all_workspaces",
    "set_content_protected",
    "set_skip_taskbar",
    "set_icon",
    "set_theme",
    "set_background_color",
    "set_title_bar_style",
    "set_progress_bar",
    "set_badge_count",
    "set_badge_label",
    "set_overlay_icon",
    "set_cursor_grab",
    "set_cursor_visible",
    "set_cursor_icon",
    "set_cursor_position",
    "set_ignore_cursor_events",
    "start_dragging",
    "start_resize_dragging",
    "request_user_attention",
};

// The dialog service.
inline constexpr std::array<std::string_view, 3> dialog{
    "message",
    "open",
    "save",
};

// The file-system service: every command its permissions name, in byte order. The service
// answers all of them except "watch" and "unwatch" (see fs_served).
inline constexpr std::array<std::string_view, 27> fs{
    "copy_file",
    "create",
    "exists",
    "fstat",
    "ftruncate",
    "lstat",
    "mkdir",
    "open",
    "read",
    "read_dir",
    "read_file",
    "read_text_file",
    "read_text_file_lines",
    "read_text_file_lines_next",
    "remove",
    "rename",
    "seek",
    "size",
    "start_accessing_security_scoped_resource",
    "stat",
    "stop_accessing_security_scoped_resource",
    "truncate",
    "unwatch",
    "watch",
    "write",
    "write_file",
    "write_text_file",
};

// Named by the fs permissions, but the service has no handler for them.
inline constexpr std::array<std::string_view, 2> fs_unserved{"watch", "unwatch"};

constexpr bool fs_served(std::string_view command) {
  return std::ranges::find(fs, command) != fs.end() &&
         std::ranges::find(fs_unserved, command) == fs_unserved.end();
}

inline constexpr std::size_t fs_served_count = fs.size() - fs_unserved.size();

// A core service by registered name, with its commands.
struct ServiceCommands {
  std::string_view service;
  std::span<const std::string_view> commands;
  std::size_t default_count;  // how many of the leading commands the default set allows
};

inline constexpr std::array<ServiceCommands, 9> core{{
    {"app", app, 8},
    {"event", event, event.size()},
    {"image", image, image.size()},
    {"menu", menu, menu.size()},
    {"path", path, path.size()},
    {"resources", resources, resources.size()},
    {"tray", tray, tray.size()},
    {"webview", webview, 4},
    {"window", window, 28},
}};

namespace detail {
// Every list is written out in full: no empty slot (a short initializer would leave one) and
// no name twice.
template <std::size_t N>
constexpr bool well_formed(const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i].empty()) return false;
    for (std::size_t j = i + 1; j < N; ++j)
      if (names[i] == names[j]) return false;
  }
  return true;
}
}  // namespace detail

static_assert(detail::well_formed(app) && detail::well_formed(event) &&
              detail::well_formed(image) && detail::well_formed(menu) &&
              detail::well_formed(path) && detail::well_formed(resources) &&
              detail::well_formed(tray) && detail::well_formed(webview) &&
              detail::well_formed(window) && detail::well_formed(dialog) &&
              detail::well_formed(fs));
static_assert(fs_served_count == 25);

}  // namespace shell::commands
