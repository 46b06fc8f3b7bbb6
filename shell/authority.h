// Admission of page calls: where a call comes from, whether the grants let it through, and
// where it goes; plus the scope lookups that service commands make later.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"
#include "shell/builder.h"
#include "shell/context.h"
#include "shell/invoke.h"
#include "shell/service.h"

namespace shell {

// The shell's own application scheme. No front end is embedded in this program, so no handler
// serves files under it; a page on it would still count as the application's own.
inline constexpr std::string_view kAppScheme = "tessaflow";
inline constexpr std::string_view kAppHost = "localhost";

// Prefix of a service command's full name: "plugin:" + service + "|" + command.
inline constexpr std::string_view kPluginPrefix = "plugin:";

// What makes an origin the application's own.
struct OriginRules {
  std::string app_scheme{kAppScheme};
  std::string app_host{kAppHost};
  std::optional<Url> dev_url;
  std::vector<std::string> custom_schemes;  // URI schemes the application registered

  static OriginRules from_config(const AppConfig& config);
};

struct Origin {
  bool local = false;
  std::optional<Url> url;  // the parsed Origin header; unset when missing or unparsable
  std::string text;        // the header as sent ("" when missing)
};

// A missing or unparsable header gives a remote origin.
Origin classify_origin(std::optional<std::string_view> header, const OriginRules& rules);

// The labels of the calling window and web view.
struct Caller {
  std::string_view window;
  std::string_view webview;
};

using GrantList = std::vector<const GrantEntry*>;

// Whether `entry` holds for a call from `caller` at `origin`: its context fits the origin and
// one of its window or web-view patterns matches.
bool entry_applies(const GrantEntry& entry, const Caller& caller, const Origin& origin);

// Remote contexts match the origin's URL against the URL pattern's source read as a glob
// (see GlobPattern); both "scheme://host[:port]" and the full serialised URL are tried.
bool remote_pattern_matches(std::string_view pattern, const Origin& origin);

// The page-facing refusal texts.
std::string not_allowed_text(std::string_view full_name);    // "Command X not allowed by ACL"
std::string plugin_not_found_text(std::string_view service);  // "plugin X not found"
std::string command_not_found_text(std::string_view command);  // "Command X not found"

// Where a call goes: a service command ("plugin:NAME|cmd") or the application's handler.
struct Route {
  bool plugin = false;
  std::string_view service;  // NAME, when plugin
  std::string_view command;  // cmd when plugin ("" when the name has no "|"), else the name
};
Route route_of(std::string_view full_name);

// The grants of the application, behind one lock. Holds a reference: the GrantAuthority (inside
// the application context) must outlive it.
class Authority {
 public:
  explicit Authority(GrantAuthority& grants) : grants_(grants) {}

  // Grant resolution. The entries that apply, in table order, or nullopt for no grant. A denied
  // entry that applies wins over every allowed one.
  [[nodiscard]] std::optional<GrantList> resolve(std::string_view full_name, const Caller& caller,
                                                 const Origin& origin) const;

  // Resolution and decision: the grant entries of an admitted call (empty when the call is not
  // screened and has none), or the refusal text.
  [[nodiscard]] std::expected<GrantList, std::string> admit(std::string_view full_name,
                                                            const Caller& caller,
                                                            const Origin& origin) const;

  // The service's global scope; empty lists when it has none.
  [[nodiscard]] ScopeLists global_scope(std::string_view service) const;
  // The command scopes of the entries' scope numbers, joined in entry order.
  [[nodiscard]] ScopeLists command_scopes(const GrantList& entries) const;
  // Global scope and command scopes together.
  [[nodiscard]] ScopeLists scope_lists(std::string_view service, const GrantList& entries) const;

  // A service's scope lists converted into its own type T, converted once per service name
  // (global scope) and once per scope number (command scopes) and cached in the grants' scope
  // state stores. A conversion error comes back as "error deserializing scope: " + its text.
  template <class T>
  using Convert = std::function<std::expected<T, std::string>(const ScopeLists&)>;

  template <class T>
  [[nodiscard]] std::expected<std::shared_ptr<const T>, std::string> converted_global_scope(
      std::string_view service, const Convert<T>& convert) const;
  template <class T>
  [[nodiscard]] std::expected<std::shared_ptr<const T>, std::string> converted_command_scope(
      std::uint64_t scope, const Convert<T>& convert) const;

  // The global scope and the command scope of each entry with a scope number, converted
  // type-erased through the two caches above: what a service's ServiceContext hands out.
  using ErasedConvert =
      std::function<std::expected<std::shared_ptr<const void>, std::string>(const ScopeLists&)>;
  [[nodiscard]] std::expected<std::vector<std::shared_ptr<const void>>, std::string> converted_scopes(
      std::string_view service, const GrantList& entries, const ErasedConvert& convert) const;

  [[nodiscard]] GrantAuthority& grants() const { return grants_; }

 private:
  GrantAuthority& grants_;
  mutable std::mutex lock_;
};

// Hands an admitted call to the service command or the application's handler, or rejects it
// with the dispatch texts. Runs on the main thread.
void dispatch(Invoke call, const std::vector<Service>& services, const CommandHandler& handler,
              ServiceContext& context);

// ---- template definitions ----

namespace detail {
inline std::string scope_error(std::string_view text) {
  constexpr std::string_view prefix = "error deserializing scope: ";
  if (text.starts_with(prefix)) return std::string(text);
  std::string out(prefix);
  out.append(text);
  return out;
}
}  // namespace detail

template <class T>
std::expected<std::shared_ptr<const T>, std::string> Authority::converted_global_scope(
    std::string_view service, const Convert<T>& convert) const {
  auto& store = *grants_.global_scope_state;
  {
    std::lock_guard guard(store.lock);
    if (auto it = store.converted.find(service); it != store.converted.end()) {
      return std::static_pointer_cast<const T>(it->second);
    }
  }
  auto converted = convert(global_scope(service));
  if (!converted) return std::unexpected(detail::scope_error(converted.error()));
  auto value = std::make_shared<const T>(std::move(*converted));
  std::lock_guard guard(store.lock);
  // Another thread may have converted it meanwhile; the first stored value is kept.
  auto [it, inserted] = store.converted.try_emplace(std::string(service), value);
  return std::static_pointer_cast<const T>(it->second);
}

template <class T>
std::expected<std::shared_ptr<const T>, std::string> Authority::converted_command_scope(
    std::uint64_t scope, const Convert<T>& convert) const {
  auto& store = *grants_.scope_state;
  {
    std::lock_guard guard(store.lock);
    if (auto it = store.converted.find(scope); it != store.converted.end()) {
      return std::static_pointer_cast<const T>(it->second);
    }
  }
  ScopeLists lists;
  {
    std::lock_guard guard(lock_);
    if (auto it = grants_.grants.command_scopes.find(scope); it != grants_.grants.command_scopes.end()) {
      lists = it->second;
    }
  }
  auto converted = convert(lists);
  if (!converted) return std::unexpected(detail::scope_error(converted.error()));
  auto value = std::make_shared<const T>(std::move(*converted));
  std::lock_guard guard(store.lock);
  auto [it, inserted] = store.converted.try_emplace(scope, value);
  return std::static_pointer_cast<const T>(it->second);
}

}  // namespace shell
