/*
 * Checks the access-grant table that build_access_grants compiles in: its exact keys and the
 * number of entries under each, the keys it must lack, its empty deny and scope parts, the window
 * each entry is tied to, and that every name is a command its service registers. The last test
 * rebuilds the same table by granting the chosen permissions through the permission manifests with
 * PermissionResolver and compares the two. Each test builds its own table, so the tests do not
 * depend on each other's order. The two constants below together give the expected key-to-count
 * map.
 */
#include "config/access_grants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/permission_manifests.h"
#include "shell/services/command_lists.h"
#include "tests/unit/permission_resolver.h"

namespace {

using tessaflow::build_access_grants;

// The granted commands, by service, as the table must hold them.
const std::map<std::string, std::vector<std::string>> kGrantedByService{
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
             "shell_version", "supports_multiple_windows", "version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", {"exists", "mkdir", "read", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
            "read_text_file_lines_next", "scope-app-index", "scope-app-recursive", "write"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
              "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
              "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
              "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
              "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
              "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
};

// Keys granted by more than one permission.
const std::map<std::string, std::size_t> kMultiplyGranted{
    {"plugin:dialog|message", 4},  // allow-message twice, allow-ask, allow-confirm
    {"plugin:dialog|open", 2},
    {"plugin:dialog|save", 2},
    {"plugin:fs|exists", 2},  // read-app-specific-dirs-recursive, allow-exists
};

// Reduces a grant map to key and number of entries, so that two tables can be compared without
// comparing GrantEntry values field by field.
std::map<std::string, std::size_t> entry_counts(const shell::GrantMap& map) {
  std::map<std::string, std::size_t> out;
  for (const auto& [key, entries] : map) out[key] = entries.size();
  return out;
}

TEST(AccessGrantsTable, HoldsExactlyTheGrantedKeysWithTheirEntryCounts) {
  const shell::AccessGrants grants = build_access_grants();

  // Each expected key is "plugin:" + service + "|" + command with a count of 1, unless
  // kMultiplyGranted gives another count; for example dialog and message give
  // "plugin:dialog|message" with 4.
  std::map<std::string, std::size_t> expected;
  for (const auto& [service, commands] : kGrantedByService)
    for (const std::string& command : commands) {
      const std::string key = "plugin:" + service + "|" + command;
      auto multi = kMultiplyGranted.find(key);
      expected[key] = multi == kMultiplyGranted.end() ? 1 : multi->second;
    }
  // Checks the constants themselves: the service lists hold 8+3+4+11+5+22+8+1+12+4+28 = 106
  // commands, so an edit to kGrantedByService that drops or repeats a name fails here first.
  ASSERT_EQ(expected.size(), 106u);

  EXPECT_EQ(entry_counts(grants.allowed), expected);

  // 106 keys at one entry each, plus the extra entries of the four multiply granted keys (3 for
  // message, 1 each for open, save and exists), give 112.
  std::size_t total = 0;
  for (const auto& [key, entries] : grants.allowed) total += entries.size();
  EXPECT_EQ(total, 112u);
}

TEST(AccessGrantsTable, ConfirmIsNotGranted) {
  const shell::AccessGrants grants = build_access_grants();
  // allow-ask and allow-confirm are granted, but, going by kMultiplyGranted, their entries sit
  // under "plugin:dialog|message", so neither name becomes a key of its own.
  EXPECT_FALSE(grants.allowed.contains("plugin:dialog|confirm"));
  EXPECT_FALSE(grants.allowed.contains("plugin:dialog|ask"));
  // The program's own command is admitted by the shell without the table.
  EXPECT_FALSE(grants.allowed.contains("convert_file"));
  // Every key carries the "plugin:" prefix; the next test relies on this when it strips the
  // prefix.
  for (const auto& [key, entries] : grants.allowed) EXPECT_TRUE(key.starts_with("plugin:")) << key;
}

TEST(AccessGrantsTable, DeniesNothingAndGivesTheFileSystemNoPath) {
  const shell::AccessGrants grants = build_access_grants();
  EXPECT_TRUE(grants.denied.empty());
  EXPECT_TRUE(grants.command_scopes.empty());
  // The fs service is the only one with a global scope, and both of its lists are empty, so the
  // file system gets no path from the table.
  ASSERT_EQ(grants.global_scopes.size(), 1u);
  auto fs = grants.global_scopes.find("fs");
  ASSERT_NE(fs, grants.global_scopes.end());
  EXPECT_TRUE(fs->second.allow.empty());
  EXPECT_TRUE(fs->second.deny.empty());
}

TEST(AccessGrantsTable, EveryEntryIsForTheLocalPageInWindowMainOnly) {
  const shell::AccessGrants grants = build_access_grants();
  for (const auto& [key, entries] : grants.allowed) {
    ASSERT_FALSE(entries.empty()) << key;
    for (const shell::GrantEntry& entry : entries) {
      SCOPED_TRACE(key);
      EXPECT_TRUE(entry.context.local);
      EXPECT_TRUE(entry.context.remote_pattern.empty());
      EXPECT_TRUE(entry.webviews.empty());
      EXPECT_FALSE(entry.scope.has_value());
      ASSERT_EQ(entry.windows.size(), 1u);
      const shell::GlobPattern& window = entry.windows.front();
      EXPECT_EQ(window.source(), "main");
      EXPECT_TRUE(window.matches("main"));
      // The window pattern must match "main" and nothing else: no empty label, no other case, no
      // extra character before or after, no truncation and no path suffix.
      for (std::string_view other : {"", "Main", "main2", "xmain", "mai", "main/x"})
        EXPECT_FALSE(window.matches(other)) << other;
    }
  }
}

// Every granted name is a command its service registers, except the two fs scope names that
// the fs default set lists as commands.
TEST(AccessGrantsTable, GrantedNamesAreCommandsOfTheirServices) {
  // The registered commands by service: every core service's list, the dialog list, and only those
  // fs commands that fs_served accepts.
  std::map<std::string_view, std::set<std::string_view>> registered;
  for (const auto& service : shell::commands::core)
    registered[service.service].insert(service.commands.begin(), service.commands.end());
  registered["dialog"].insert(shell::commands::dialog.begin(), shell::commands::dialog.end());
  for (std::string_view command : shell::commands::fs)
    if (shell::commands::fs_served(command)) registered["fs"].insert(command);

  const shell::AccessGrants grants = build_access_grants();
  for (const auto& [key, entries] : grants.allowed) {
    // Drops the "plugin:" prefix and splits the rest at the first bar into service and command.
    const std::string_view rest = std::string_view(key).substr(std::string_view("plugin:").size());
    const auto bar = rest.find('|');
    ASSERT_NE(bar, std::string_view::npos) << key;
    const std::string_view service = rest.substr(0, bar);
    const std::string_view command = rest.substr(bar + 1);
    // These two fs names are scope names that the fs default set lists as commands, so no service
    // registers them.
    if (service == "fs" && (command == "scope-app-index" || command == "scope-app-recursive")) continue;
    ASSERT_TRUE(registered.contains(service)) << key;
    EXPECT_TRUE(registered[service].contains(command)) << key;
  }
}

// Granting the application's chosen permissions through the manifests gives exactly the
// compiled-in table.
TEST(AccessGrantsTable, EqualsTheResolutionOfTheChosenPermissions) {
  // Grants core and fs defaults, the dialog default plus five dialog permissions, and three fs
  // permissions; the result must match the compiled-in table.
  const shell::ManifestMap manifests = tessaflow::build_permission_manifests();
  testing_support::PermissionResolver resolver(manifests);
  resolver.grant("core", "default");
  resolver.grant("dialog", "default");
  for (std::string_view p : {"allow-ask", "allow-confirm", "allow-message", "allow-open", "allow-save"})
    resolver.grant("dialog", p);
  resolver.grant("fs", "default");
  for (std::string_view p : {"allow-exists", "allow-read", "allow-write"}) resolver.grant("fs", p);
  const shell::AccessGrants& resolved = resolver.grants();

  const shell::AccessGrants table = build_access_grants();
  // The comparison goes by entry counts per key and by scope map sizes, not by the entries'
  // contents.
  EXPECT_EQ(entry_counts(table.allowed), entry_counts(resolved.allowed));
  EXPECT_EQ(entry_counts(table.denied), entry_counts(resolved.denied));
  EXPECT_EQ(table.command_scopes.size(), resolved.command_scopes.size());

  ASSERT_EQ(table.global_scopes.size(), resolved.global_scopes.size());
  // The global scope lists, unlike the entries, are compared value for value, service by service.
  for (const auto& [service, lists] : resolved.global_scopes) {
    auto mine = table.global_scopes.find(service);
    ASSERT_NE(mine, table.global_scopes.end()) << service;
    EXPECT_EQ(mine->second.allow, lists.allow) << service;
    EXPECT_EQ(mine->second.deny, lists.deny) << service;
  }
}

}  // namespace
