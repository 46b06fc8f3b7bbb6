// A service: a named set of page commands with an optional page script and set-up hook.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

class EventBus;
class FsScope;
class ResourceTable;
struct AppContext;

// What the application gives a service's commands and set-up hook. Lives as long as the
// application; touch GTK/WebKit objects on the main thread only.
class ServiceContext {
 public:
  virtual ~ServiceContext() = default;
  virtual GtkWindow* window() = 0;
  virtual WebKitWebView* webview() = 0;
  virtual FsScope& fs_scope() = 0;
  virtual const AppContext& app_context() = 0;
  // Runs `work` on a worker thread; it must not touch GTK or WebKit. Answers given through a
  // Responder from there reach the page through the main thread.
  virtual void spawn(std::function<void()> work) = 0;
  // Runs `fn` on the main thread, later.
  virtual void on_main(std::function<void()> fn) = 0;
  // The window label and the web-view label of the caller (there is one of each: "main").
  virtual std::string_view window_label() = 0;
  // The scope lists that apply to a call of `service` admitted by `grants`: the service's
  // global scope and the command scopes of the entries, allow and deny lists joined.
  virtual ScopeLists scope_lists(std::string_view service,
                                 const std::vector<const GrantEntry*>& grants) = 0;
  // A service's scopes converted into its own type, type-erased: the global scope first, then
  // one per scope number of the entries. The application converts each once and keeps it; this
  // fallback converts the joined lists on every call.
  using ScopeConvert =
      std::function<std::expected<std::shared_ptr<const void>, std::string>(const ScopeLists&)>;
  virtual std::expected<std::vector<std::shared_ptr<const void>>, std::string> converted_scopes(
      std::string_view service, const std::vector<const GrantEntry*>& grants,
      const ScopeConvert& convert) {
    auto converted = convert(scope_lists(service, grants));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return std::vector<std::shared_ptr<const void>>{std::move(*converted)};
  }
  // Calls the page function registered with bridge.transformCallback under `id` with `value`.
  // Main thread only.
  virtual void call_page_callback(std::uint64_t id, const Json& value) = 0;
  // Open files, readers and other objects the page refers to by number: the table of the page
  // load that made the call being handled (of the current load outside a call).
  virtual ResourceTable& resources() = 0;
  // The page's event listeners, of the same load (see shell/event_bus.h for raising an event).
  virtual EventBus& events() = 0;
  // Whether the call being handled comes from the window's main frame, the only frame that page
  // callbacks reach.
  virtual bool caller_in_main_frame() { return true; }
};

// A command answers through call.responder, now or later.
using CommandFn = std::function<void(Invoke call, ServiceContext& ctx)>;

struct Service {
  std::string name;
  std::string page_script;  // run in every frame after the bridge script; may be empty
  std::map<std::string, CommandFn, std::less<>> commands;
  std::function<std::expected<void, std::string>(ServiceContext&)> setup;
};

// The call's scopes as the service's own scope type T (see ServiceContext::converted_scopes).
template <class T>
std::expected<std::vector<std::shared_ptr<const T>>, std::string> converted_scopes(
    ServiceContext& ctx, std::string_view service, const std::vector<const GrantEntry*>& grants,
    const std::function<std::expected<T, std::string>(const ScopeLists&)>& convert) {
  auto erased = ctx.converted_scopes(
      service, grants,
      [&](const ScopeLists& lists) -> std::expected<std::shared_ptr<const void>, std::string> {
        auto value = convert(lists);
        if (!value) return std::unexpected(std::move(value.error()));
        return std::make_shared<const T>(std::move(*value));
      });
  if (!erased) return std::unexpected(std::move(erased.error()));
  std::vector<std::shared_ptr<const T>> typed;
  typed.reserve(erased->size());
  for (auto& scope : *erased) typed.push_back(std::static_pointer_cast<const T>(std::move(scope)));
  return typed;
}

}  // namespace shell
