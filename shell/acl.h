// The shell's permission model: manifests (what a permission allows), and the resolved access
// table that admission consults on every page call.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

// A glob over window and web-view labels: "*" matches any run of characters ("/" included),
// "?" any one character, "[...]" a character class ("[!...]" negated); everything else is
// literal and case-sensitive.
class GlobPattern {
 public:
  static std::expected<GlobPattern, std::string> compile(std::string_view source);
  [[nodiscard]] bool matches(std::string_view text) const;
  [[nodiscard]] const std::string& source() const { return source_; }

 private:
  struct Token;
  std::string source_;
  std::vector<std::shared_ptr<const Token>> tokens_;
};

// Where a grant holds: the application's own page, or pages whose origin matches a URL pattern.
struct ExecutionContext {
  bool local = true;
  std::string remote_pattern;  // source text of the URL pattern when !local
};

struct GrantEntry {
  ExecutionContext context;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope;
};

using ScopeEntry = nlohmann::json;

struct ScopeLists {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

using GrantMap = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct AccessGrants {
  GrantMap allowed;
  GrantMap denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists, std::less<>> global_scopes;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::string> description;
  std::optional<std::vector<ScopeEntry>> allow_scope;
  std::optional<std::vector<ScopeEntry>> deny_scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // in the order of definition
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::optional<nlohmann::json> global_scope_schema;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> sets;
};

using ManifestMap = std::map<std::string, PermissionManifest, std::less<>>;

// A cache of scope lists converted into a service's own scope type, filled on first use.
// Type-erased, since every service has its own scope type.
template <class Key>
struct ScopeStateStore {
  std::mutex lock;
  std::map<Key, std::shared_ptr<const void>, std::less<>> converted;
};

struct GrantAuthority {
  ManifestMap manifests;
  AccessGrants grants;
  // One slot per command scope, keyed by scope number.
  std::unique_ptr<ScopeStateStore<std::uint64_t>> scope_state =
      std::make_unique<ScopeStateStore<std::uint64_t>>();
  // One slot per service name.
  std::unique_ptr<ScopeStateStore<std::string>> global_scope_state =
      std::make_unique<ScopeStateStore<std::string>>();
  bool has_app_manifest = false;
};

}  // namespace shell
