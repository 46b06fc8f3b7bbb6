/*
 * Decides whether a page call may run and where it goes. classify_origin turns the Origin header
 * into a local or remote Origin. entry_applies tests one grant entry against that origin and the
 * caller's window and web-view labels. Authority::resolve and admit run that test over the denied
 * and allowed tables under the authority lock, and admit refuses a call without a grant only when
 * the call is screened. The scope methods then gather or convert the lists named by the admitted
 * entries, and dispatch routes the call by its name to a service command or the application
 * handler.
 */
#include "shell/authority.h"

#include <algorithm>
#include <utility>

namespace shell {

// Only the development URL comes from the settings; the app scheme and host keep their defaults
// and custom_schemes stays empty.
OriginRules OriginRules::from_config(const AppConfig& config) {
  OriginRules rules;
  rules.dev_url = config.build.dev_url;
  return rules;
}

Origin classify_origin(std::optional<std::string_view> header, const OriginRules& rules) {
  Origin origin;
  if (!header) return origin;
  // text keeps the header even when parsing fails, which leaves url unset and local false.
  origin.text = std::string(*header);
  auto url = parse_url(*header);
  if (!url) return origin;
  const Url& u = *url;
  // Three ways to count as local, tried in order: the app scheme and host, the dev server's
  // scheme, host and port (both sides through port_or_default), or any registered custom scheme.
  if (u.scheme == rules.app_scheme && u.host == rules.app_host) {
    origin.local = true;
  } else if (rules.dev_url && u.scheme == rules.dev_url->scheme && u.host == rules.dev_url->host &&
             u.port_or_default() == rules.dev_url->port_or_default()) {
    origin.local = true;
  } else if (std::ranges::find(rules.custom_schemes, u.scheme) != rules.custom_schemes.end()) {
    origin.local = true;
  }
  origin.url = std::move(url).value();
  return origin;
}

bool remote_pattern_matches(std::string_view pattern, const Origin& origin) {
  if (!origin.url) return false;
  auto glob = GlobPattern::compile(pattern);
  // The glob is compiled on every call, and a pattern that fails to compile matches nothing.
  if (!glob) return false;
  return glob->matches(origin.url->origin()) || glob->matches(origin.url->to_string());
}

bool entry_applies(const GrantEntry& entry, const Caller& caller, const Origin& origin) {
  // A local entry needs a local origin, and a remote entry needs a remote origin whose URL fits
  // its pattern, so a local page never picks up remote-only grants.
  if (entry.context.local) {
    if (!origin.local) return false;
  } else if (origin.local || !remote_pattern_matches(entry.context.remote_pattern, origin)) {
    return false;
  }
  auto matches = [](const std::vector<GlobPattern>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns, [&](const GlobPattern& p) { return p.matches(label); });
  };
  // A match on either the web-view label or the window label is enough; an entry with both pattern
  // lists empty never applies.
  return matches(entry.webviews, caller.webview) || matches(entry.windows, caller.window);
}

std::string not_allowed_text(std::string_view full_name) {
  std::string text = "Command ";
  text.append(full_name).append(" not allowed by ACL");
  return text;
}

std::string plugin_not_found_text(std::string_view service) {
  std::string text = "plugin ";
  text.append(service).append(" not found");
  return text;
}

std::string command_not_found_text(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" not found");
  return text;
}

Route route_of(std::string_view full_name) {
  // For example, "plugin:fs|read" gives service "fs" and command "read", "plugin:fs" gives command
  // "", and "greet" routes to the handler with command "greet". The views point into full_name,
  // which must outlive the Route.
  if (!full_name.starts_with(kPluginPrefix)) return Route{false, {}, full_name};
  std::string_view rest = full_name.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return Route{true, rest, {}};
  return Route{true, rest.substr(0, bar), rest.substr(bar + 1)};
}

namespace {

// Resolution proper; the caller holds the authority lock.
std::optional<GrantList> resolve_locked(const AccessGrants& grants, std::string_view full_name,
                                        const Caller& caller, const Origin& origin) {
  // Denials are checked first, so one applying denied entry refuses the call whatever the allowed
  // table holds.
  if (auto denied = grants.denied.find(full_name); denied != grants.denied.end()) {
    for (const GrantEntry& entry : denied->second) {
      if (entry_applies(entry, caller, origin)) return std::nullopt;
    }
  }
  auto allowed = grants.allowed.find(full_name);
  if (allowed == grants.allowed.end()) return std::nullopt;
  GrantList applying;
  for (const GrantEntry& entry : allowed->second) {
    if (entry_applies(entry, caller, origin)) applying.push_back(&entry);
  }
  // An allowed list whose entries all fail to apply counts as no grant, not as an empty grant.
  if (applying.empty()) return std::nullopt;
  return applying;
}

void append_lists(ScopeLists& into, const ScopeLists& from) {
  into.allow.insert(into.allow.end(), from.allow.begin(), from.allow.end());
  into.deny.insert(into.deny.end(), from.deny.begin(), from.deny.end());
}

}  // namespace

std::optional<GrantList> Authority::resolve(std::string_view full_name, const Caller& caller,
                                            const Origin& origin) const {
  std::lock_guard guard(lock_);
  return resolve_locked(grants_.grants, full_name, caller, origin);
}

std::expected<GrantList, std::string> Authority::admit(std::string_view full_name, const Caller& caller,
                                                       const Origin& origin) const {
  std::optional<GrantList> grant;
  bool app_manifest = false;
  {
    // Only the reads are locked; the decision below works on the copies.
    std::lock_guard guard(lock_);
    grant = resolve_locked(grants_.grants, full_name, caller, origin);
    app_manifest = grants_.has_app_manifest;
  }
  // A screened call needs a grant: a remote origin, any plugin command, or any call once the
  // application has its own manifest. A local handler call without an app manifest passes with an
  // empty GrantList.
  bool screened = !origin.local || full_name.starts_with(kPluginPrefix) || app_manifest;
  if (grant) return std::move(*grant);
  if (screened) return std::unexpected(not_allowed_text(full_name));
  return GrantList{};
}

ScopeLists Authority::global_scope(std::string_view service) const {
  std::lock_guard guard(lock_);
  const auto& scopes = grants_.grants.global_scopes;
  if (auto it = scopes.find(service); it != scopes.end()) return it->second;
  return {};
}

ScopeLists Authority::command_scopes(const GrantList& entries) const {
  ScopeLists lists;
  std::vector<std::uint64_t> seen;
  std::lock_guard guard(lock_);
  const auto& scopes = grants_.grants.command_scopes;
  for (const GrantEntry* entry : entries) {
    // Null entries and entries without a scope number add nothing. For example, entries with
    // scopes 3, 3 and 5 append the lists of 3, then the lists of 5.
    if (!entry || !entry->scope) continue;
    // Several entries may carry the same scope; its lists count once.
    if (std::ranges::find(seen, *entry->scope) != seen.end()) continue;
    seen.push_back(*entry->scope);
    if (auto it = scopes.find(*entry->scope); it != scopes.end()) append_lists(lists, it->second);
  }
  return lists;
}

ScopeLists Authority::scope_lists(std::string_view service, const GrantList& entries) const {
  // global_scope and command_scopes each take the lock on their own, so the two reads are not one
  // snapshot.
  ScopeLists lists = global_scope(service);
  append_lists(lists, command_scopes(entries));
  return lists;
}

void dispatch(Invoke call, const std::vector<Service>& services, const CommandHandler& handler,
              ServiceContext& context) {
  Route route = route_of(call.command);
  if (route.plugin) {
    // Services are looked up by name; with duplicate names, the first one wins.
    auto service = std::ranges::find(services, route.service, &Service::name);
    if (service == services.end()) {
      call.responder.reject(plugin_not_found_text(route.service));
      return;
    }
    auto command = service->commands.find(route.command);
    if (command == service->commands.end()) {
      call.responder.reject(command_not_found_text(route.command));
      return;
    }
    // The service sees its own command name; argument errors name it.
    call.command = std::string(route.command);
    command->second(std::move(call), context);
    return;
  }
  // Keep a share of the responder: a declining handler has already let go of its Invoke.
  Responder responder = call.responder;
  std::string name = call.command;
  // A null handler, or one that returns false, is answered with "Command NAME not found", using
  // the name saved before the move.
  if (!handler || !handler(std::move(call))) responder.reject(command_not_found_text(name));
}

std::expected<std::vector<std::shared_ptr<const void>>, std::string> Authority::converted_scopes(
    std::string_view service, const GrantList& entries, const ErasedConvert& convert) const {
  // Each cache slot holds the type-erased value itself.
  using Erased = std::shared_ptr<const void>;
  const Convert<Erased> erased = [&](const ScopeLists& lists) { return convert(lists); };
  std::vector<Erased> scopes;
  auto global = converted_global_scope<Erased>(service, erased);
  if (!global) return std::unexpected(std::move(global.error()));
  // **global unwraps the expected and then the cached pointer, so the service's own value goes
  // first. The first conversion error ends the whole call.
  scopes.push_back(**global);
  for (const GrantEntry* entry : entries) {
    if (!entry->scope) continue;
    // Unlike command_scopes, a scope number that several entries share adds its cached value once
    // for each entry.
    auto scope = converted_command_scope<Erased>(*entry->scope, erased);
    if (!scope) return std::unexpected(std::move(scope.error()));
    scopes.push_back(**scope);
  }
  return scopes;
}

}  // namespace shell
