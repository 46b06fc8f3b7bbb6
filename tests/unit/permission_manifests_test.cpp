/*
 * Checks the permission manifest map produced by the manifest builder against fixed expectations:
 * manifest names and order, row counts, default sets in stored order, the allow-/deny- rule for
 * each core command, the dialog and fs permissions, and fs scope permissions and sets. The fixture
 * builds the map once per suite and keeps it in a static pointer that every test reads. Its lookup
 * helpers throw when a name is missing. That turns a missing manifest or permission into a failure
 * that names it. granted_keys runs a PermissionResolver over the map and returns the full
 * "plugin:service|command" keys that one grant allows.
 */
#include "config/permission_manifests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "shell/services/command_lists.h"
#include "tests/unit/permission_resolver.h"

namespace {

using shell::ManifestMap;
using shell::Permission;
using shell::PermissionManifest;
using Strings = std::vector<std::string>;

class Manifests : public ::testing::Test {
 protected:
  // Built once before the suite's first test and deleted after its last, so every test shares the
  // same map and none may change it.
  static void SetUpTestSuite() { manifests_ = new ManifestMap(tessaflow::build_permission_manifests()); }
  static void TearDownTestSuite() {
    delete manifests_;
    manifests_ = nullptr;
  }

  // Throws instead of returning end, so a missing manifest fails the running test with the name in
  // the message instead of dereferencing an end iterator.
  static const PermissionManifest& manifest(std::string_view name) {
    auto it = manifests_->find(name);
    if (it == manifests_->end()) throw std::runtime_error("no manifest " + std::string(name));
    return it->second;
  }
  // Same as manifest(), one level down: the manifest must exist and must define id, or the call
  // throws with the missing identifier.
  static const Permission& permission(std::string_view manifest_name, std::string_view id) {
    const auto& m = manifest(manifest_name);
    auto it = m.permissions.find(id);
    if (it == m.permissions.end()) throw std::runtime_error("no permission " + std::string(id));
    return it->second;
  }
  // Returns the "path" of each allow_scope entry in stored order, or an empty list when the
  // permission has none. at() throws if an entry has no "path".
  static Strings scope_paths(const Permission& p) {
    Strings out;
    if (p.allow_scope)
      for (const auto& entry : *p.allow_scope) out.push_back(entry.at("path").get<std::string>());
    return out;
  }
  // The commands that granting `id` of `manifest_name` allows, as full names.
  static Strings granted_keys(std::string_view manifest_name, std::string_view id) {
    // A fresh resolver per call, so grants from earlier calls never leak into the keys returned.
    testing_support::PermissionResolver resolver(*manifests_);
    resolver.grant(manifest_name, id);
    Strings keys;
    // The keys come out in the resolver's map order. The tests compare them with lists in byte
    // order, such as open, write, write_file.
    for (const auto& [key, entries] : resolver.grants().allowed) keys.push_back(key);
    return keys;
  }

  // Owning raw pointer, set and freed only by the suite hooks above.
  static ManifestMap* manifests_;
};

ManifestMap* Manifests::manifests_ = nullptr;

// The map iterates by name in byte order. ':' sorts before letters, so "core" comes first, then
// every "core:" manifest, then "dialog" and "fs". There are twelve names in all.
TEST_F(Manifests, TwelveManifestsInTheirOrder) {
  Strings names;
  for (const auto& [name, m] : *manifests_) names.push_back(name);
  EXPECT_EQ(names, (Strings{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                            "core:resources", "core:tray", "core:webview", "core:window", "dialog", "fs"}));
}

// Per manifest: permissions, default set members, named sets, and allow plus deny scope entries.
// Only fs has sets and scope entries. The permission rows add up to 476:
// 0+30+8+10+44+16+2+24+36+156+10+140.
TEST_F(Manifests, RowCountsPerManifestAndInTotal) {
  struct Row {
    std::string_view name;
    std::size_t permissions, default_members, sets, scope_entries;
  };
  const Row rows[] = {
      {"core", 0, 9, 0, 0},         {"core:app", 30, 8, 0, 0},   {"core:event", 8, 4, 0, 0},
      {"core:image", 10, 5, 0, 0},  {"core:menu", 44, 22, 0, 0}, {"core:path", 16, 8, 0, 0},
      {"core:resources", 2, 1, 0, 0}, {"core:tray", 24, 12, 0, 0}, {"core:webview", 36, 4, 0, 0},
      {"core:window", 156, 28, 0, 0}, {"dialog", 10, 3, 0, 0},   {"fs", 140, 3, 151, 145},
  };
  std::size_t permissions = 0, sets = 0, scope_entries = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PermissionManifest& m = manifest(row.name);
    std::size_t entries = 0;
    for (const auto& [id, p] : m.permissions) {
      // Each map key must equal the identifier stored in its value, for permissions here and for
      // sets just below.
      EXPECT_EQ(id, p.identifier);
      if (p.allow_scope) entries += p.allow_scope->size();
      if (p.deny_scope) entries += p.deny_scope->size();
    }
    for (const auto& [id, s] : m.sets) EXPECT_EQ(id, s.identifier);
    EXPECT_EQ(m.permissions.size(), row.permissions);
    // ASSERT ends the whole test, not just this row, so default_set is never dereferenced while
    // empty.
    ASSERT_TRUE(m.default_set.has_value());
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->members.size(), row.default_members);
    EXPECT_EQ(m.sets.size(), row.sets);
    // Counts allow and deny scope entries together.
    EXPECT_EQ(entries, row.scope_entries);
    permissions += m.permissions.size();
    sets += m.sets.size();
    scope_entries += entries;
  }
  EXPECT_EQ(permissions, 476u);
  EXPECT_EQ(sets, 151u);
  EXPECT_EQ(scope_entries, 145u);
}

// Every manifest leaves the optional members unset, and only fs has named sets. Set descriptions
// are present but empty text. Scope entries appear only on fs permissions whose ids begin
// "scope-". Those permissions allow or deny no command, and each entry is an object with a single
// string "path".
TEST_F(Manifests, UnfilledMembersStayAbsentAndSetDescriptionsAreEmptyText) {
  for (const auto& [name, m] : *manifests_) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(m.global_scope_schema.has_value());
    if (name != "fs") {
      EXPECT_TRUE(m.sets.empty());
    }
    EXPECT_EQ(m.default_set->description, "");
    for (const auto& [id, s] : m.sets) EXPECT_EQ(s.description, "") << id;
    for (const auto& [id, p] : m.permissions) {
      SCOPED_TRACE(id);
      EXPECT_FALSE(p.description.has_value());
      EXPECT_FALSE(p.deny_scope.has_value());
      EXPECT_FALSE(p.platforms.has_value());
      EXPECT_FALSE(p.version.has_value());
      // Scope entries only on fs scope permissions, and those allow or deny no command.
      if (p.allow_scope) {
        EXPECT_EQ(name, "fs");
        EXPECT_TRUE(id.starts_with("scope-"));
        EXPECT_TRUE(p.allow_commands.empty());
        EXPECT_TRUE(p.deny_commands.empty());
        for (const auto& entry : *p.allow_scope) {
          ASSERT_TRUE(entry.is_object());
          ASSERT_EQ(entry.size(), 1u);
          ASSERT_TRUE(entry.contains("path"));
          EXPECT_TRUE(entry["path"].is_string());
        }
      }
    }
  }
}

// Every member resolves within its manifest (or, in "core", to another manifest's default),
// so no set names something that does not exist.
TEST_F(Manifests, EverySetMemberNamesSomethingDefined) {
  // Checks the default set and every named set of each manifest together.
  for (const auto& [name, m] : *manifests_) {
    std::vector<const shell::PermissionSet*> all{&*m.default_set};
    for (const auto& [id, s] : m.sets) all.push_back(&s);
    for (const shell::PermissionSet* set : all)
      for (const std::string& member : set->members) {
        SCOPED_TRACE(name + " / " + set->identifier + " / " + member);
        // In "core" a member must end in ":default". The 8 characters of ":default" are cut off to
        // find the other manifest, so "core:path:default" looks up "core:path", which must exist
        // and have a default set.
        if (name == "core") {
          ASSERT_TRUE(member.ends_with(":default"));
          const auto other = manifests_->find(member.substr(0, member.size() - 8));
          ASSERT_NE(other, manifests_->end());
          EXPECT_TRUE(other->second.default_set.has_value());
        } else {
          // Elsewhere a member may name a permission or another set of the same manifest.
          EXPECT_TRUE(m.permissions.contains(member) || m.sets.contains(member));
        }
      }
  }
}

// "core" defines nothing itself. Its default set lists the nine core service defaults in the
// stored order, which is not byte order ("core:path" comes before "core:event").
TEST_F(Manifests, CoreManifestNamesTheNineDefaultSetsInStoredOrder) {
  const PermissionManifest& core = manifest("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_TRUE(core.sets.empty());
  EXPECT_EQ(core.default_set->members,
            (Strings{"core:path:default", "core:event:default", "core:window:default",
                     "core:webview:default", "core:app:default", "core:image:default",
                     "core:resources:default", "core:menu:default", "core:tray:default"}));
}

// Each command of a core service has "allow-" and "deny-" with "_" as "-", allowing or denying
// that command alone; nothing else is defined.
TEST_F(Manifests, CoreServicePermissionsFollowTheCommandRule) {
  // For each core service in the command lists, the manifest is "core:" plus the service name.
  // Each command with "_" turned to "-" must have allow- and deny- permissions covering exactly
  // that command. Since the count is exactly twice the number of commands, no other permission
  // exists. Example: set_min_size gives allow-set-min-size and deny-set-min-size.
  for (const auto& service : shell::commands::core) {
    const std::string name = "core:" + std::string(service.service);
    SCOPED_TRACE(name);
    const PermissionManifest& m = manifest(name);
    EXPECT_EQ(m.permissions.size(), 2 * service.commands.size());
    for (std::string_view command : service.commands) {
      std::string form(command);
      std::replace(form.begin(), form.end(), '_', '-');
      const Permission& allow = permission(name, "allow-" + form);
      EXPECT_EQ(allow.allow_commands, Strings{std::string(command)});
      EXPECT_TRUE(allow.deny_commands.empty());
      const Permission& deny = permission(name, "deny-" + form);
      EXPECT_TRUE(deny.allow_commands.empty());
      EXPECT_EQ(deny.deny_commands, Strings{std::string(command)});
    }
  }
  const Permission& min_size = permission("core:window", "allow-set-min-size");
  EXPECT_EQ(min_size.allow_commands, Strings{"set_min_size"});
  EXPECT_EQ(permission("core:window", "deny-set-min-size").deny_commands, Strings{"set_min_size"});
}

// Expected default members in stored order. The comparison is order-sensitive, so a sorted copy
// would fail.
TEST_F(Manifests, CoreDefaultSetsInStoredOrder) {
  struct Case {
    std::string_view manifest;
    Strings members;
  };
  const Case cases[] = {
      {"core:app",
       {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image", {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
        "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
        "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled",
        "allow-set-enabled", "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp",
        "allow-set-as-help-menu-for-nsapp", "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
        "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"allow-close"}},
      {"core:tray",
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template",
        "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window",
       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
        "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
        "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
        "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
        "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
        "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
        "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
        "allow-internal-toggle-maximize"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    EXPECT_EQ(manifest(c.manifest).default_set->members, c.members);
  }
}

// Apart from the default sets: 7 allow permissions of app, 14 of webview, 50 of window, none
// elsewhere; the window service's further commands include setting the title and minimum size.
TEST_F(Manifests, AllowPermissionsOutsideTheCoreDefaultSets) {
  struct Case {
    std::string_view manifest;
    std::size_t outside;
  };
  const Case cases[] = {{"core:app", 7},   {"core:event", 0}, {"core:image", 0},
                        {"core:menu", 0},  {"core:path", 0},  {"core:resources", 0},
                        {"core:tray", 0},  {"core:webview", 14}, {"core:window", 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    const PermissionManifest& m = manifest(c.manifest);
    const Strings& defaults = m.default_set->members;
    for (const std::string& member : defaults) EXPECT_TRUE(member.starts_with("allow-")) << member;
    std::size_t outside = 0;
    for (const auto& [id, p] : m.permissions)
      if (id.starts_with("allow-") && std::find(defaults.begin(), defaults.end(), id) == defaults.end())
        ++outside;
    EXPECT_EQ(outside, c.outside);
  }
  const Strings& window_defaults = manifest("core:window").default_set->members;
  for (std::string_view id : {"allow-set-title", "allow-set-min-size"}) {
    EXPECT_TRUE(manifest("core:window").permissions.contains(id)) << id;
    EXPECT_EQ(std::find(window_defaults.begin(), window_defaults.end(), id), window_defaults.end()) << id;
  }
}

// The permissions map iterates in byte order, from "allow-app-hide" to "deny-version". The default
// set keeps its stored order: "allow-version" precedes "allow-name" although it sorts after it, so
// it is not sorted.
TEST_F(Manifests, AppPermissionMapInByteOrderKeepsDefaultSetInStoredOrder) {
  const PermissionManifest& app = manifest("core:app");
  ASSERT_FALSE(app.permissions.empty());
  EXPECT_EQ(app.permissions.begin()->first, "allow-app-hide");
  EXPECT_EQ(app.permissions.rbegin()->first, "deny-version");
  const Strings& defaults = app.default_set->members;
  ASSERT_GE(defaults.size(), 2u);
  EXPECT_EQ(defaults[0], "allow-version");
  EXPECT_EQ(defaults[1], "allow-name");
  EXPECT_FALSE(std::is_sorted(defaults.begin(), defaults.end()));
}

// The same identifier in several manifests grants its own service's command only.
TEST_F(Manifests, SharedIdentifiersGrantTheirOwnServiceOnly) {
  struct Case {
    std::string_view manifest, permission;
    Strings keys;
  };
  const Case cases[] = {
      {"core:image", "allow-new", {"plugin:image|new"}},
      {"core:menu", "allow-new", {"plugin:menu|new"}},
      {"core:tray", "allow-new", {"plugin:tray|new"}},
      {"core:menu", "allow-set-icon", {"plugin:menu|set_icon"}},
      {"core:tray", "allow-set-icon", {"plugin:tray|set_icon"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.manifest) + " " + std::string(c.permission));
    EXPECT_EQ(granted_keys(c.manifest, c.permission), c.keys);
  }
}

// Dialog's ten permissions: ask, confirm and message each allow or deny the message command, and
// open and save map to their own commands. The default set lists message, save and open in that
// order.
TEST_F(Manifests, DialogPermissionsAndDefaultSet) {
  struct Case {
    std::string_view id;
    Strings allow, deny;
  };
  const Case cases[] = {
      {"allow-ask", {"message"}, {}},    {"allow-confirm", {"message"}, {}},
      {"allow-message", {"message"}, {}}, {"allow-open", {"open"}, {}},
      {"allow-save", {"save"}, {}},      {"deny-ask", {}, {"message"}},
      {"deny-confirm", {}, {"message"}}, {"deny-message", {}, {"message"}},
      {"deny-open", {}, {"open"}},       {"deny-save", {}, {"save"}},
  };
  EXPECT_EQ(manifest("dialog").permissions.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Permission& p = permission("dialog", c.id);
    EXPECT_EQ(p.allow_commands, c.allow);
    EXPECT_EQ(p.deny_commands, c.deny);
  }
  EXPECT_EQ(manifest("dialog").default_set->members, (Strings{"allow-message", "allow-save", "allow-open"}));
  // "ask" and "confirm" are no commands of the service.
  for (std::string_view id : {"allow-ask", "allow-confirm", "allow-message"})
    EXPECT_EQ(granted_keys("dialog", id), Strings{"plugin:dialog|message"}) << id;
  // ask and confirm are absent from the dialog command list, so granting them yields only the
  // message key checked above.
  for (std::string_view absent : {"ask", "confirm"})
    EXPECT_EQ(std::ranges::find(shell::commands::dialog, absent), shell::commands::dialog.end());
}

// Every fs command has an allow- and a deny- permission, and each deny covers only its own
// command. Every allow covers only its own command too, apart from read_text_file_lines and
// write_file, which are checked below. Counting two per command and reaching 54 means the fs list
// holds 27 commands.
TEST_F(Manifests, FsCommandPermissions) {
  std::size_t pairs = 0;
  for (std::string_view command : shell::commands::fs) {
    std::string form(command);
    std::replace(form.begin(), form.end(), '_', '-');
    SCOPED_TRACE(form);
    const Permission& allow = permission("fs", "allow-" + form);
    const Permission& deny = permission("fs", "deny-" + form);
    EXPECT_TRUE(allow.deny_commands.empty());
    EXPECT_TRUE(deny.allow_commands.empty());
    EXPECT_EQ(deny.deny_commands, Strings{std::string(command)});
    if (command != "read_text_file_lines" && command != "write_file") {
      EXPECT_EQ(allow.allow_commands, Strings{std::string(command)});
    }
    pairs += 2;
  }
  EXPECT_EQ(pairs, 54u);
  // Two allow permissions take in more than their own command; their denials do not.
  EXPECT_EQ(permission("fs", "allow-read-text-file-lines").allow_commands,
            (Strings{"read_text_file_lines", "read_text_file_lines_next"}));
  EXPECT_EQ(permission("fs", "allow-write-file").allow_commands, (Strings{"write_file", "open", "write"}));
  EXPECT_EQ(permission("fs", "deny-write-file").deny_commands, Strings{"write_file"});
  // Granting allow-write-file also allows open and write, returned as full keys in byte order.
  EXPECT_EQ(granted_keys("fs", "allow-write-file"),
            (Strings{"plugin:fs|open", "plugin:fs|write", "plugin:fs|write_file"}));
  // Watching has permissions but no handler.
  EXPECT_TRUE(manifest("fs").permissions.contains("allow-watch"));
  EXPECT_TRUE(manifest("fs").permissions.contains("deny-unwatch"));
  // watch and unwatch are in the fs command list and have permissions, but are not served.
  // read_text_file_lines_next is served.
  EXPECT_FALSE(shell::commands::fs_served("watch"));
  EXPECT_FALSE(shell::commands::fs_served("unwatch"));
  EXPECT_TRUE(shell::commands::fs_served("read_text_file_lines_next"));
  EXPECT_EQ(shell::commands::fs_served_count, 25u);
}

// The group permissions list several commands each, deny none, and carry no scope.
// create-app-specific-dirs and read-app-specific-dirs-recursive also list a scope permission's
// name among their commands. The fs default set names those two plus the deny-default set.
TEST_F(Manifests, FsCommandGroupsAndDefaultSetPermissions) {
  struct Case {
    std::string_view id;
    Strings allow;
  };
  const Case cases[] = {
      {"read-all", {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
                    "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch",
                    "unwatch"}},
      {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}},
      {"read-files", {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                      "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}},
      {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
      {"write-all", {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
                     "write_file", "write_text_file"}},
      {"write-files", {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
                       "write_file", "write_text_file"}},
      {"create-app-specific-dirs", {"mkdir", "scope-app-index"}},
      {"read-app-specific-dirs-recursive", {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
                                            "read_text_file_lines_next", "exists", "scope-app-recursive"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Permission& p = permission("fs", c.id);
    EXPECT_EQ(p.allow_commands, c.allow);
    EXPECT_TRUE(p.deny_commands.empty());
    EXPECT_FALSE(p.allow_scope.has_value());
  }
  EXPECT_EQ(manifest("fs").default_set->members,
            (Strings{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
}

// Identifier-only permissions grant no command and bring no scope entry; a scope permission,
// for contrast, does bring its entries.
TEST_F(Manifests, IdentifierOnlyPermissionsGrantNothing) {
  // These three permissions carry no commands, scope or platforms. Granting any of them leaves all
  // four parts of the resolver's grants empty.
  for (std::string_view id : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"}) {
    SCOPED_TRACE(id);
    const Permission& p = permission("fs", id);
    EXPECT_TRUE(p.allow_commands.empty());
    EXPECT_TRUE(p.deny_commands.empty());
    EXPECT_FALSE(p.allow_scope.has_value());
    EXPECT_FALSE(p.platforms.has_value());

    testing_support::PermissionResolver resolver(*manifests_);
    resolver.grant("fs", id);
    const shell::AccessGrants& g = resolver.grants();
    EXPECT_TRUE(g.allowed.empty());
    EXPECT_TRUE(g.denied.empty());
    EXPECT_TRUE(g.command_scopes.empty());
    for (const auto& [service, lists] : g.global_scopes) {
      EXPECT_TRUE(lists.allow.empty());
      EXPECT_TRUE(lists.deny.empty());
    }
  }
  // By contrast, scope-home brings its two allow entries into the fs global scope. at() throws if
  // no "fs" entry was made.
  testing_support::PermissionResolver resolver(*manifests_);
  resolver.grant("fs", "scope-home");
  EXPECT_EQ(resolver.grants().global_scopes.at("fs").allow.size(), 2u);
}

// 24 directory variables with three scope permissions each make 72, and scope-app, scope-app-index
// and scope-app-recursive bring the total to 75. Entries: 24 × (2+1+2) = 120, plus 10+5+10 for the
// app ones, gives the 145 counted earlier.
TEST_F(Manifests, FsScopePermissions) {
  const Strings variables{"$APPCACHE", "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPLOG", "$AUDIO",
                          "$CACHE",    "$CONFIG",    "$DATA",    "$DESKTOP",      "$DOCUMENT", "$DOWNLOAD",
                          "$EXE",      "$FONT",      "$HOME",    "$LOCALDATA",    "$LOG",      "$PICTURE",
                          "$PUBLIC",   "$RESOURCE",  "$RUNTIME", "$TEMP",         "$TEMPLATE", "$VIDEO"};
  std::size_t scope_permissions = 0;
  for (const auto& [id, p] : manifest("fs").permissions)
    if (p.allow_scope) ++scope_permissions;
  EXPECT_EQ(scope_permissions, 75u);

  for (const std::string& var : variables) {
    std::string base = var.substr(1);
    // The variable is lowercased without its "$", so "$APPCACHE" becomes "appcache". The cast to
    // unsigned char keeps tolower defined for every byte.
    for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SCOPED_TRACE(base);
    EXPECT_EQ(scope_paths(permission("fs", "scope-" + base)), (Strings{var, var + "/*"}));
    EXPECT_EQ(scope_paths(permission("fs", "scope-" + base + "-index")), Strings{var});
    EXPECT_EQ(scope_paths(permission("fs", "scope-" + base + "-recursive")), (Strings{var, var + "/**"}));
  }

  EXPECT_EQ(scope_paths(permission("fs", "scope-home-recursive")), (Strings{"$HOME", "$HOME/**"}));
  // The app permissions cover the five app directories in the order config, data, localdata,
  // cache, log, which is not the order of the variables list.
  EXPECT_EQ(scope_paths(permission("fs", "scope-app-recursive")),
            (Strings{"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA",
                     "$APPLOCALDATA/**", "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}));
  EXPECT_EQ(scope_paths(permission("fs", "scope-app")),
            (Strings{"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA",
                     "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}));
  EXPECT_EQ(scope_paths(permission("fs", "scope-app-index")),
            (Strings{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
}

// 25 bases (the 24 directories plus "app") times 6 kinds give 150 sets, plus deny-default makes
// 151. Each set holds a command group, then a scope permission. The meta kinds use the -index
// scope, and plain read and write use the plain scope. Example: allow-video-meta is read-meta plus
// scope-video-index.
TEST_F(Manifests, FsFurtherSets) {
  const auto& sets = manifest("fs").sets;
  const Strings bases{"app",     "appcache", "appconfig", "appdata",   "applocaldata", "applog", "audio",
                      "cache",   "config",   "data",      "desktop",   "document",     "download", "exe",
                      "font",    "home",     "localdata", "log",       "picture",      "public", "resource",
                      "runtime", "temp",     "template",  "video"};
  struct Kind {
    std::string_view name, group, scope_suffix;
  };
  const Kind kinds[] = {{"meta", "read-meta", "-index"},        {"meta-recursive", "read-meta", "-recursive"},
                        {"read", "read-all", ""},               {"read-recursive", "read-all", "-recursive"},
                        {"write", "write-all", ""},             {"write-recursive", "write-all", "-recursive"}};
  for (const std::string& base : bases)
    for (const Kind& kind : kinds) {
      const std::string id = "allow-" + base + "-" + std::string(kind.name);
      SCOPED_TRACE(id);
      auto it = sets.find(id);
      ASSERT_NE(it, sets.end());
      EXPECT_EQ(it->second.members, (Strings{std::string(kind.group), "scope-" + base + std::string(kind.scope_suffix)}));
    }
  EXPECT_EQ(sets.at("allow-video-meta").members, (Strings{"read-meta", "scope-video-index"}));
  EXPECT_EQ(sets.at("deny-default").members, (Strings{"deny-webview-data-linux", "deny-webview-data-windows"}));
  EXPECT_EQ(sets.size(), bases.size() * std::size(kinds) + 1);
}

// The manifests name only commands of their services, apart from the two scope names that
// the fs default set's permissions list as commands.
TEST_F(Manifests, PermissionsNameOnlyCommandsOfTheirService) {
  // Every command named in any allow or deny list of a manifest must be in the given service list.
  // In fs only, the two scope permission names listed by the default set's groups are skipped.
  auto check = [&](std::string_view name, std::span<const std::string_view> commands) {
    for (const auto& [id, p] : manifest(name).permissions) {
      for (const Strings* list : {&p.allow_commands, &p.deny_commands})
        for (const std::string& command : *list) {
          if (name == "fs" && (command == "scope-app-index" || command == "scope-app-recursive")) continue;
          EXPECT_NE(std::ranges::find(commands, command), commands.end()) << name << " " << id << " " << command;
        }
    }
  };
  // Each core manifest is checked against its own service's command list, so a command of another
  // service would fail.
  for (const auto& service : shell::commands::core) check("core:" + std::string(service.service), service.commands);
  check("dialog", shell::commands::dialog);
  check("fs", shell::commands::fs);
}

}  // namespace
