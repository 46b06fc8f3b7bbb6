// Test helper: grants permissions through a map of manifests the way the access table is
// composed, so the compiled-in table can be checked against the manifests it stands for.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "shell/acl.h"

namespace testing_support {

class PermissionResolver {
 public:
  explicit PermissionResolver(const shell::ManifestMap& manifests) : manifests_(manifests) {}

  // Grants `identifier` of manifest `manifest` to window "main" for local requests: a set (or
  // "default", the default set) expands to its members, a permission adds one entry per
  // command it allows or denies. A permission without commands adds its scope entries to the
  // service's global scope; one with commands and scope entries gets a command scope.
  // Throws std::runtime_error for a name that the manifest does not define.
  void grant(std::string_view manifest, std::string_view identifier) {
    grant(manifest, identifier, 0);
  }

  [[nodiscard]] const shell::AccessGrants& grants() const { return grants_; }

  // "core:window" -> "window"; other manifests bear the service's own name.
  static std::string service_of(std::string_view manifest) {
    constexpr std::string_view core = "core:";
    if (manifest.starts_with(core)) return std::string(manifest.substr(core.size()));
    return std::string(manifest);
  }

 private:
  void grant(std::string_view manifest_name, std::string_view identifier, int depth) {
    if (depth > 16) throw std::runtime_error("set nesting too deep at " + std::string(identifier));
    auto manifest = manifests_.find(manifest_name);
    if (manifest == manifests_.end())
      throw std::runtime_error("no manifest " + std::string(manifest_name));
    const shell::PermissionManifest& m = manifest->second;

    const shell::PermissionSet* set = nullptr;
    if (identifier == "default") {
      if (!m.default_set) throw std::runtime_error(std::string(manifest_name) + " has no default set");
      set = &*m.default_set;
    } else if (auto p = m.permissions.find(identifier); p != m.permissions.end()) {
      apply(service_of(manifest_name), p->second);
      return;
    } else if (auto s = m.sets.find(identifier); s != m.sets.end()) {
      set = &s->second;
    } else {
      throw std::runtime_error(std::string(manifest_name) + " defines no " + std::string(identifier));
    }

    for (const std::string& member : set->members) {
      // "core:path:default" names another manifest's default set.
      constexpr std::string_view suffix = ":default";
      std::string_view view = member;
      if (view.ends_with(suffix))
        grant(view.substr(0, view.size() - suffix.size()), "default", depth + 1);
      else
        grant(manifest_name, member, depth + 1);
    }
  }

  void apply(const std::string& service, const shell::Permission& p) {
    const bool has_scope = (p.allow_scope && !p.allow_scope->empty()) ||
                           (p.deny_scope && !p.deny_scope->empty());
    if (p.allow_commands.empty() && p.deny_commands.empty()) {
      shell::ScopeLists& global = grants_.global_scopes[service];
      if (p.allow_scope) global.allow.insert(global.allow.end(), p.allow_scope->begin(), p.allow_scope->end());
      if (p.deny_scope) global.deny.insert(global.deny.end(), p.deny_scope->begin(), p.deny_scope->end());
      return;
    }
    shell::GrantEntry entry;
    entry.context.local = true;
    auto main = shell::GlobPattern::compile("main");
    if (!main) throw std::runtime_error(main.error());
    entry.windows.push_back(*main);
    if (has_scope) {
      const std::uint64_t number = next_scope_++;
      grants_.command_scopes[number] = shell::ScopeLists{p.allow_scope.value_or(std::vector<shell::ScopeEntry>{}),
                                                         p.deny_scope.value_or(std::vector<shell::ScopeEntry>{})};
      entry.scope = number;
    }
    for (const std::string& command : p.allow_commands)
      grants_.allowed["plugin:" + service + "|" + command].push_back(entry);
    for (const std::string& command : p.deny_commands)
      grants_.denied["plugin:" + service + "|" + command].push_back(entry);
  }

  const shell::ManifestMap& manifests_;
  shell::AccessGrants grants_;
  std::uint64_t next_scope_ = 0;
};

}  // namespace testing_support
