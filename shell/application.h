// The running application: the GTK window, its web view, the ipc scheme and everything the
// services get from the shell.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/authority.h"
#include "shell/builder.h"
#include "shell/context.h"
#include "shell/event_bus.h"
#include "shell/fs_scope.h"
#include "shell/page_load.h"
#include "shell/resources.h"
#include "shell/service.h"
#include "shell/worker_pool.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace shell {

// The URL the window loads for the page location `page` of the settings: an absolute URL as it
// is; with a development-server URL, its root for "index.html" (and for "" or "/") and other
// paths resolved against it; otherwise the page under the application scheme.
std::string resolve_page_url(std::string_view page, const AppConfig& config);

class AppShell final : public ServiceContext {
 public:
  // Initialises GTK, creates window and web view, runs the services' set-up hooks and starts
  // loading the page. Main thread.
  static std::expected<std::unique_ptr<AppShell>, BuildError> create(std::string invoke_key,
                                                                     std::vector<Service> services,
                                                                     CommandHandler handler,
                                                                     AppContext context);
  ~AppShell() override;
  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;

  [[noreturn]] void run(const std::function<void(RunEvent)>& on_event);

  // ServiceContext
  GtkWindow* window() override { return window_; }
  WebKitWebView* webview() override { return webview_; }
  FsScope& fs_scope() override { return fs_scope_; }
  const AppContext& app_context() override { return context_; }
  void spawn(std::function<void()> work) override;
  void on_main(std::function<void()> fn) override;
  std::string_view window_label() override { return label_; }
  ScopeLists scope_lists(std::string_view service, const std::vector<const GrantEntry*>& grants) override;
  std::expected<std::vector<std::shared_ptr<const void>>, std::string> converted_scopes(
      std::string_view service, const std::vector<const GrantEntry*>& grants,
      const ScopeConvert& convert) override;
  void call_page_callback(std::uint64_t id, const Json& value) override;
  ResourceTable& resources() override { return call_load().resources(); }
  EventBus& events() override { return call_load().events(); }
  bool caller_in_main_frame() override;

  // The application's grants, for services that cache converted scopes (see Authority).
  Authority& authority() { return authority_; }
  [[nodiscard]] const std::vector<Service>& services() const { return services_; }

 private:
  AppShell(std::string invoke_key, std::vector<Service> services, CommandHandler handler,
           AppContext context);
  std::expected<void, BuildError> build();
  void on_ipc_request(WebKitURISchemeRequest* request);
  [[nodiscard]] bool on_main_thread() const;
  // The load of the call being handled; outside a call, the current load on the main thread
  // and an ended one elsewhere.
  PageLoad& call_load();
  // Asks the main frame which document it shows, so that load `number` knows its document even
  // when a late request of the old one came first.
  void ask_main_document(std::uint64_t number);

  std::string key_;
  std::vector<Service> services_;
  CommandHandler handler_;
  AppContext context_;
  Authority authority_;
  OriginRules origin_rules_;
  std::string label_;
  FsScope fs_scope_;
  PageLoads loads_;
  WorkerPool pool_;
  std::thread::id main_thread_;
  GtkWindow* window_ = nullptr;         // owned by GTK's list of toplevels until destroyed
  WebKitWebView* webview_ = nullptr;    // owned by the window
  WebKitWebContext* web_context_ = nullptr;  // one reference of ours
};

// The AppShell behind a ServiceContext the shell handed out, or null.
AppShell* app_shell_of(ServiceContext& context);

struct App::Impl {
  std::unique_ptr<AppShell> shell;
};

}  // namespace shell
