// The shell's standard permission definitions for the services in use, built from constant
// lists: no file is read and nothing is parsed.
#include "config/permission_manifests.h"

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "shell/services/command_lists.h"

namespace tessaflow {
namespace {

using shell::ManifestMap;
using shell::Permission;
using shell::PermissionManifest;
using shell::PermissionSet;
using shell::ScopeEntry;

// "read_text_file" -> "read-text-file": the form a command takes inside a permission name.
std::string dashed(std::string_view command) {
  // Copies the command and turns each underscore into a dash; every other character is kept as it
  // is, and an empty command gives an empty string.
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// Copies each view into an owned string, keeping the order of the list.
std::vector<std::string> strings(std::initializer_list<std::string_view> items) {
  return {items.begin(), items.end()};
}

// The key is copied before the permission is moved into the map. insert_or_assign means a later
// permission with the same identifier replaces the earlier one instead of being ignored.
void add(PermissionManifest& manifest, Permission permission) {
  std::string key = permission.identifier;
  manifest.permissions.insert_or_assign(std::move(key), std::move(permission));
}

// Same keying as for permissions: a later set with the same identifier replaces the earlier one.
void add(PermissionManifest& manifest, PermissionSet set) {
  std::string key = set.identifier;
  manifest.sets.insert_or_assign(std::move(key), std::move(set));
}

// Only the identifier and the allowed commands are filled; the deny list, scopes, platforms and
// the other optional fields stay empty.
Permission allowing(std::string identifier, std::vector<std::string> commands) {
  Permission p;
  p.identifier = std::move(identifier);
  p.allow_commands = std::move(commands);
  return p;
}

// Only the identifier and the denied commands are filled; nothing is allowed by this permission.
Permission denying(std::string identifier, std::vector<std::string> commands) {
  Permission p;
  p.identifier = std::move(identifier);
  p.deny_commands = std::move(commands);
  return p;
}

// An identifier with no commands and no scopes, so on its own it grants and denies nothing.
Permission bare(std::string identifier) {
  Permission p;
  p.identifier = std::move(identifier);
  return p;
}

// The set's description is left empty.
PermissionSet make_set(std::string identifier, std::vector<std::string> members) {
  return PermissionSet{std::move(identifier), std::string{}, std::move(members)};
}

// "allow-<command>" allowing the command alone, and "deny-<command>" denying it alone.
void add_command_pair(PermissionManifest& manifest, std::string_view command) {
  // For "read_text_file" this adds "allow-read-text-file" and "deny-read-text-file"; the
  // identifiers are dashed, but both command lists keep the underscored command name.
  const std::string form = dashed(command);
  add(manifest, allowing("allow-" + form, {std::string(command)}));
  add(manifest, denying("deny-" + form, {std::string(command)}));
}

// A core service: the pair per command; the default set allows the leading commands of the
// list, in list order.
PermissionManifest core_service_manifest(const shell::commands::ServiceCommands& service) {
  PermissionManifest manifest;
  PermissionSet defaults = make_set("default", {});
  defaults.members.reserve(service.default_count);
  // Only the first default_count commands join the default set, in list order. The loop is bounded
  // by the list's size, so a default_count larger than the list simply puts every command in the
  // set. For commands {"get_x", "set_x"} with default_count 1, the default set is {"allow-get-x"}.
  for (std::size_t i = 0; i < service.commands.size(); ++i) {
    add_command_pair(manifest, service.commands[i]);
    if (i < service.default_count) defaults.members.push_back("allow-" + dashed(service.commands[i]));
  }
  manifest.default_set = std::move(defaults);
  return manifest;
}

// Holds no permissions of its own; its default set only names the default sets of the core
// services, as "core:<service>:default".
PermissionManifest core_manifest() {
  PermissionManifest manifest;
  manifest.default_set = make_set(
      "default", strings({"core:path:default", "core:event:default", "core:window:default",
                          "core:webview:default", "core:app:default", "core:image:default",
                          "core:resources:default", "core:menu:default", "core:tray:default"}));
  return manifest;
}

PermissionManifest dialog_manifest() {
  PermissionManifest manifest;
  // "ask" and "confirm" are ways of showing a message, not commands of their own.
  add(manifest, allowing("allow-ask", strings({"message"})));
  add(manifest, allowing("allow-confirm", strings({"message"})));
  add(manifest, allowing("allow-message", strings({"message"})));
  add(manifest, allowing("allow-open", strings({"open"})));
  add(manifest, allowing("allow-save", strings({"save"})));
  add(manifest, denying("deny-ask", strings({"message"})));
  add(manifest, denying("deny-confirm", strings({"message"})));
  add(manifest, denying("deny-message", strings({"message"})));
  add(manifest, denying("deny-open", strings({"open"})));
  add(manifest, denying("deny-save", strings({"save"})));
  // The default set leaves out "allow-ask" and "allow-confirm", though those grant the same
  // "message" command that "allow-message" grants.
  manifest.default_set = make_set("default", strings({"allow-message", "allow-save", "allow-open"}));
  return manifest;
}

// Base-directory variables of the fs scope permissions.
constexpr std::array<std::string_view, 24> kDirectoryVariables{
    "$APPCACHE", "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPLOG",   "$AUDIO",
    "$CACHE",    "$CONFIG",    "$DATA",    "$DESKTOP",      "$DOCUMENT", "$DOWNLOAD",
    "$EXE",      "$FONT",      "$HOME",    "$LOCALDATA",    "$LOG",      "$PICTURE",
    "$PUBLIC",   "$RESOURCE",  "$RUNTIME", "$TEMP",         "$TEMPLATE", "$VIDEO"};

// The application's own directories, in the order the "app" scopes list them.
constexpr std::array<std::string_view, 5> kAppDirectories{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA",
                                                          "$APPCACHE", "$APPLOG"};

// "$APPLOCALDATA" -> "applocaldata".
std::string base_name(std::string_view variable) {
  // Drops the leading "$" and lowers the ASCII capitals A to Z; any other character passes
  // unchanged.
  std::string out(variable.substr(1));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A JSON object with the single key "path".
ScopeEntry path_entry(std::string path) { return ScopeEntry{{"path", std::move(path)}}; }

// A permission with no commands whose allowed scope is exactly the given entries.
Permission scoped(std::string identifier, std::vector<ScopeEntry> entries) {
  Permission p = bare(std::move(identifier));
  p.allow_scope = std::move(entries);
  return p;
}

// "scope-<base>", "scope-<base>-index" and "scope-<base>-recursive" over the given directories:
// each directory followed at once by its "/*" form, the directories alone, and each directory
// followed at once by its "/**" form.
template <std::size_t N>
void add_scope_triple(PermissionManifest& manifest, std::string_view base,
                      const std::array<std::string_view, N>& directories) {
  std::vector<ScopeEntry> children, index, recursive;
  children.reserve(2 * N);
  index.reserve(N);
  recursive.reserve(2 * N);
  for (std::string_view dir : directories) {
    const std::string d(dir);
    children.push_back(path_entry(d));
    children.push_back(path_entry(d + "/*"));
    index.push_back(path_entry(d));
    recursive.push_back(path_entry(d));
    recursive.push_back(path_entry(d + "/**"));
  }
  const std::string prefix = "scope-" + std::string(base);
  add(manifest, scoped(prefix, std::move(children)));
  add(manifest, scoped(prefix + "-index", std::move(index)));
  add(manifest, scoped(prefix + "-recursive", std::move(recursive)));
}

PermissionManifest fs_manifest() {
  PermissionManifest manifest;

  // Command permissions. Two allow permissions take in the commands their own one needs.
  for (std::string_view command : shell::commands::fs) {
    const std::string form = dashed(command);
    std::vector<std::string> allowed{std::string(command)};
    // The extra commands go to the allow permission only; the matching deny permission still lists
    // the one command. "allow-write-file" allows write_file, open and write, while
    // "deny-write-file" denies write_file alone.
    if (command == "read_text_file_lines") allowed.emplace_back("read_text_file_lines_next");
    if (command == "write_file") {
      allowed.emplace_back("open");
      allowed.emplace_back("write");
    }
    add(manifest, allowing("allow-" + form, std::move(allowed)));
    add(manifest, denying("deny-" + form, {std::string(command)}));
  }

  // Command groups.
  add(manifest, allowing("read-all", strings({"read_dir", "read_file", "read", "open", "read_text_file",
                                              "read_text_file_lines", "read_text_file_lines_next",
                                              "seek", "stat", "lstat", "fstat", "exists", "watch",
                                              "unwatch"})));
  // The groups overlap: "size" appears only in read-meta, and read-dirs is read-meta without
  // "size".
  add(manifest, allowing("read-dirs", strings({"read_dir", "stat", "lstat", "fstat", "exists"})));
  add(manifest, allowing("read-files", strings({"read_file", "read", "open", "read_text_file",
                                                "read_text_file_lines", "read_text_file_lines_next",
                                                "seek", "stat", "lstat", "fstat", "exists"})));
  add(manifest, allowing("read-meta", strings({"read_dir", "stat", "lstat", "fstat", "exists", "size"})));
  add(manifest, allowing("write-all", strings({"mkdir", "create", "copy_file", "remove", "rename",
                                               "truncate", "ftruncate", "write", "write_file",
                                               "write_text_file"})));
  // write-files is write-all without mkdir.
  add(manifest, allowing("write-files", strings({"create", "copy_file", "remove", "rename", "truncate",
                                                 "ftruncate", "write", "write_file",
                                                 "write_text_file"})));

  // The default set's own permissions. The scope permission names in their command lists are
  // granted as command names; they bring no path.
  add(manifest, allowing("create-app-specific-dirs", strings({"mkdir", "scope-app-index"})));
  add(manifest, allowing("read-app-specific-dirs-recursive",
                         strings({"read_dir", "read_file", "read_text_file", "read_text_file_lines",
                                  "read_text_file_lines_next", "exists", "scope-app-recursive"})));

  // Identifier-only permissions.
  add(manifest, bare("deny-webview-data-linux"));
  add(manifest, bare("deny-webview-data-windows"));
  add(manifest, bare("scope"));

  // Scope permissions: the application's directories together, then each variable.
  add_scope_triple(manifest, "app", kAppDirectories);
  // One triple per variable, named by its base name, so "$APPLOCALDATA" yields
  // "scope-applocaldata" and its "-index" and "-recursive" forms: 72 permissions for the 24
  // variables.
  for (std::string_view variable : kDirectoryVariables)
    add_scope_triple(manifest, base_name(variable), std::array<std::string_view, 1>{variable});

  // Further sets: a command group joined with a scope, per base name and kind.
  struct Kind {
    std::string_view name;
    std::string_view group;
    std::string_view scope_suffix;
  };
  static constexpr std::array<Kind, 6> kKinds{{
      {"meta", "read-meta", "-index"},
      {"meta-recursive", "read-meta", "-recursive"},
      {"read", "read-all", ""},
      {"read-recursive", "read-all", "-recursive"},
      {"write", "write-all", ""},
      {"write-recursive", "write-all", "-recursive"},
  }};
  // Adds six sets per base name. For "home", "allow-home-read" has the members "read-all" and
  // "scope-home", and "allow-home-meta-recursive" has "read-meta" and "scope-home-recursive". The
  // scope names it builds match the ones add_scope_triple made for the same base.
  auto add_kinds = [&](const std::string& base) {
    for (const Kind& kind : kKinds)
      add(manifest, make_set("allow-" + base + "-" + std::string(kind.name),
                             {std::string(kind.group), "scope-" + base + std::string(kind.scope_suffix)}));
  };
  add_kinds("app");
  // With "app" and the 24 variables, this makes 150 sets.
  for (std::string_view variable : kDirectoryVariables) add_kinds(base_name(variable));
  add(manifest, make_set("deny-default", strings({"deny-webview-data-linux", "deny-webview-data-windows"})));

  // The default set grants only the two application-directory permissions and the deny-default
  // bundle; no command group or per-variable set is in it.
  manifest.default_set = make_set(
      "default", strings({"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
  return manifest;
}

}  // namespace

// Every call builds a fresh map from the constant lists. The keys are "core", "core:<service>" for
// each core service, "dialog" and "fs"; with insert_or_assign, a later manifest under an equal key
// replaces an earlier one.
ManifestMap build_permission_manifests() {
  ManifestMap manifests;
  manifests.insert_or_assign("core", core_manifest());
  for (const auto& service : shell::commands::core)
    manifests.insert_or_assign("core:" + std::string(service.service), core_service_manifest(service));
  manifests.insert_or_assign("dialog", dialog_manifest());
  manifests.insert_or_assign("fs", fs_manifest());
  return manifests;
}

}  // namespace tessaflow
