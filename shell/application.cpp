#include "shell/application.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <sys/resource.h>

#include "shell/bridge.h"
#include "shell/gobject.h"
#include "shell/services/core.h"

namespace shell {

namespace {

constexpr std::size_t kWorkerThreads = 4;
// How long running work may take to end once the window has closed.
constexpr std::chrono::milliseconds kWorkerGrace{1000};

// The descriptors the process may open: a page may hold a resource table full of open files
// besides the program's own descriptors, which the common soft limit of 1,024 does not allow.
constexpr rlim_t kWantedDescriptors = 4096;

// Freezes the built-in prototypes before page code runs, when the configuration asks for it.
constexpr std::string_view kFreezePrototype = "Object.freeze(Object.prototype);";

int rounded(double value) { return static_cast<int>(std::lround(value)); }

// Runs a heap-held function once on the main thread's loop.
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void post_to_main(std::function<void()> fn) {
  // g_idle_add_full is thread-safe and always attaches to the global default context, which
  // the main thread iterates; the function never runs on the calling worker.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                  delete_posted);
}

void raise_descriptor_limit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kWantedDescriptors) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kWantedDescriptors : std::min(limit.rlim_max, kWantedDescriptors);
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

// Releases a resource's last share on the main thread, where it may own GTK objects.
ResourceTable::Release release_on(std::thread::id main_thread) {
  return [main_thread](std::shared_ptr<Resource> resource) {
    if (std::this_thread::get_id() != main_thread) post_to_main([resource = std::move(resource)] {});
  };
}

// Documents name themselves with 32 hexadecimal digits; anything else names none.
std::string_view document_name(std::string_view header) {
  if (header.size() != 32) return {};
  for (char c : header) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  }
  return header;
}

void add_user_script(WebKitUserContentManager* manager, std::string_view source) {
  if (source.empty()) return;
  std::string text(source);
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                    nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

void apply_window_settings(GtkWindow* window, const WindowSettings& w) {
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_role(window, w.label.c_str());
  gtk_window_set_default_size(window, rounded(w.width), rounded(w.height));
  gtk_window_set_resizable(window, w.resizable);

  GdkGeometry geometry{};
  int hints = 0;
  if (w.min_width || w.min_height) {
    geometry.min_width = rounded(w.min_width.value_or(0));
    geometry.min_height = rounded(w.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (w.max_width || w.max_height) {
    geometry.max_width = w.max_width ? rounded(*w.max_width) : G_MAXINT;
    geometry.max_height = w.max_height ? rounded(*w.max_height) : G_MAXINT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));

  if (w.x && w.y) {
    gtk_window_move(window, rounded(*w.x), rounded(*w.y));
  } else if (w.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_decorated(window, w.decorations);
  gtk_window_set_deletable(window, w.closable);
  gtk_window_set_keep_above(window, w.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, w.skip_taskbar);
  gtk_window_set_focus_on_map(window, w.focus);
  if (w.maximized) gtk_window_maximize(window);
  if (w.fullscreen) gtk_window_fullscreen(window);
  if (w.transparent) {
    GdkScreen* screen = gtk_window_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }
}

}  // namespace

std::string resolve_page_url(std::string_view page, const AppConfig& config) {
  if (page.find("://") != std::string_view::npos && parse_url(page)) return std::string(page);
  std::string_view relative = page;
  bool rooted = relative.starts_with('/');
  while (relative.starts_with('/')) relative.remove_prefix(1);
  if (!config.build.dev_url) {
    std::string url(kAppScheme);
    url.append("://").append(kAppHost).append("/").append(relative);
    return url;
  }
  Url url = *config.build.dev_url;
  if (relative.empty() || relative == "index.html") return url.to_string();
  std::string_view fragment, query;
  if (auto hash = relative.find('#'); hash != std::string_view::npos) {
    fragment = relative.substr(hash + 1);
    relative = relative.substr(0, hash);
  }
  if (auto mark = relative.find('?'); mark != std::string_view::npos) {
    query = relative.substr(mark + 1);
    relative = relative.substr(0, mark);
  }
  std::string directory = rooted ? "/" : url.path.substr(0, url.path.rfind('/') + 1);
  if (directory.empty()) directory = "/";
  url.path = directory + std::string(relative);
  url.query = std::string(query);
  url.fragment = std::string(fragment);
  return url.to_string();
}

AppShell::AppShell(std::string invoke_key, std::vector<Service> services, CommandHandler handler,
                   AppContext context)
    : key_(std::move(invoke_key)),
      services_(std::move(services)),
      handler_(std::move(handler)),
      context_(std::move(context)),
      authority_(context_.authority),
      origin_rules_(OriginRules::from_config(context_.config)),
      loads_(release_on(std::this_thread::get_id())),
      pool_(kWorkerThreads),
      main_thread_(std::this_thread::get_id()) {}

AppShell::~AppShell() {
  pool_.stop();
  if (window_) {
    // Only reached when building failed: no main loop runs, so nothing is to be quit.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  if (web_context_) g_object_unref(web_context_);
}

std::expected<std::unique_ptr<AppShell>, BuildError> AppShell::create(std::string invoke_key,
                                                                      std::vector<Service> services,
                                                                      CommandHandler handler,
                                                                      AppContext context) {
  if (context.config.app.windows.empty()) {
    return std::unexpected(BuildError{"the configuration has no window"});
  }
  raise_descriptor_limit();
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(BuildError{"failed to initialize GTK: cannot open the display"});
  }
  // The program's own services first, then the built-in ones.
  for (Service& core : core_services()) services.push_back(std::move(core));
  std::unique_ptr<AppShell> shell(
      new AppShell(std::move(invoke_key), std::move(services), std::move(handler), std::move(context)));
  if (auto built = shell->build(); !built) return std::unexpected(std::move(built.error()));
  return shell;
}

std::expected<void, BuildError> AppShell::build() {
  const WindowSettings& settings = context_.config.app.windows.front();
  label_ = settings.label;

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  apply_window_settings(window_, settings);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<AppShell*>(data);
                     self->window_ = nullptr;
                     self->webview_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  if (context_.icon) {
    const Icon& icon = *context_.icon;
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
      return std::unexpected(BuildError{"the window icon's pixels do not match its size"});
    }
    // The pixbuf refers to the icon's constant pixels where they lie; nothing frees them.
    GObjectPtr<GdkPixbuf> pixbuf = adopt(gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_icon(window_, pixbuf.get());
  }

  // Nothing of the web view's is kept between runs (no disk cache, cookies or storage), and
  // nothing is cached within a run: the page comes from a development server that changes.
  web_context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      web_context_, kIpcScheme.data(),
      +[](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<AppShell*>(data)->on_ipc_request(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme.data());
  webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme.data());
  keep_large_buffers();

  GObjectPtr<WebKitUserContentManager> scripts = adopt(webkit_user_content_manager_new());
  if (context_.config.app.security.freeze_prototype) add_user_script(scripts.get(), kFreezePrototype);
  add_user_script(scripts.get(), bridge_script(key_));
  for (const Service& service : services_) add_user_script(scripts.get(), service.page_script);
  if (context_.page_scripts) {
    for (std::string_view script : *context_.page_scripts) add_user_script(scripts.get(), script);
  }

  webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                          "user-content-manager", scripts.get(), nullptr));
  WebKitSettings* view_settings = webkit_web_view_get_settings(webview_);
  webkit_settings_set_enable_developer_extras(view_settings, settings.devtools);
  webkit_settings_set_javascript_can_access_clipboard(view_settings, FALSE);
  if (settings.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(webview_, &clear);
  }
  if (!settings.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(webview_), rounded(settings.width), rounded(settings.height));
  }
  if (!settings.drag_drop) gtk_drag_dest_unset(GTK_WIDGET(webview_));
  // Each document of the main frame is a page load of its own (not a same-document navigation,
  // which commits nothing).
  g_signal_connect(webview_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* self = static_cast<AppShell*>(data);
                     self->ask_main_document(self->loads_.commit()->number());
                   }),
                   this);
  // A box, so that a menu bar the page sets can stand above the web view.
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(content), GTK_WIDGET(webview_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), content);

  for (const Service& service : services_) {
    if (!service.setup) continue;
    if (auto done = service.setup(*this); !done) {
      return std::unexpected(BuildError{"setting up the " + service.name + " service failed: " + done.error()});
    }
  }

  webkit_web_view_load_uri(webview_, resolve_page_url(settings.url, context_.config).c_str());
  if (settings.visible) {
    gtk_widget_show_all(GTK_WIDGET(window_));
  } else {
    gtk_widget_show(GTK_WIDGET(webview_));
    gtk_widget_show(content);
  }
  return {};
}

bool AppShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void AppShell::on_ipc_request(WebKitURISchemeRequest* request) {
  // The request stays alive until it is answered; its last reference is given up on the main
  // thread even when a worker drops the responder.
  std::shared_ptr<WebKitURISchemeRequest> held(
      static_cast<WebKitURISchemeRequest*>(g_object_ref(request)),
      [this](WebKitURISchemeRequest* r) {
        if (on_main_thread()) {
          g_object_unref(r);
        } else {
          post_to_main([r] { g_object_unref(r); });
        }
      });
  AnswerFn answer = [this, held](IpcAnswer reply) {
    if (on_main_thread()) {
      finish_ipc_request(held.get(), reply);
    } else {
      post_to_main([held, reply = std::move(reply)] { finish_ipc_request(held.get(), reply); });
    }
  };
  IpcEnv env{key_, origin_rules_, authority_, Caller{label_, label_}};
  IpcRequest read = read_ipc_request(request);
  const bool main_frame = read.frame == "main";
  const std::string document(document_name(read.document));
  handle_ipc_request(std::move(read), env, std::move(answer), [&](Invoke call) {
    // Only a call with the right key may name its document: a frame without it must not claim
    // the load for a document of its choosing.
    std::shared_ptr<PageLoad> load = loads_.load_of(document, main_frame);
    // A request of a document that is gone is answered and touches nothing.
    if (!load) return call.responder.reject(kPageGone);
    CallScope scope(CallOrigin{std::move(load), main_frame});
    dispatch(std::move(call), services_, handler_, *this);
  });
}

void AppShell::ask_main_document(std::uint64_t number) {
  struct Asked {
    AppShell* shell;
    std::uint64_t number;
  };
  constexpr std::string_view script =
      "(function () { const b = window.bridge; return b && typeof b.__document === 'string' ? b.__document : ''; })()";
  webkit_web_view_evaluate_javascript(
      webview_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* raw = nullptr;
        GObjectPtr<JSCValue> value = adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw));
        GErrorPtr error(raw);
        if (!value || !jsc_value_is_string(value.get())) return;
        GCharPtr text(jsc_value_to_string(value.get()));
        asked->shell->loads_.main_document_is(asked->number, document_name(text.get()));
      },
      new Asked{this, number});
}

PageLoad& AppShell::call_load() {
  if (const CallOrigin* origin = CallScope::current()) return *origin->load;
  if (on_main_thread()) return *loads_.current();
  // Work that no call started has no page to add to.
  static PageLoad& none = [this]() -> PageLoad& {
    static PageLoad ended(0, release_on(main_thread_));
    ended.end();
    return ended;
  }();
  return none;
}

bool AppShell::caller_in_main_frame() {
  const CallOrigin* origin = CallScope::current();
  return origin == nullptr || origin->main_frame;
}

void AppShell::spawn(std::function<void()> work) {
  // Refused only while the application ends; the work's responders then answer as dropped.
  (void)pool_.submit(carry_call_origin(std::move(work)));
}

void AppShell::on_main(std::function<void()> fn) { post_to_main(carry_call_origin(std::move(fn))); }

ScopeLists AppShell::scope_lists(std::string_view service, const std::vector<const GrantEntry*>& grants) {
  return authority_.scope_lists(service, grants);
}

std::expected<std::vector<std::shared_ptr<const void>>, std::string> AppShell::converted_scopes(
    std::string_view service, const std::vector<const GrantEntry*>& grants, const ScopeConvert& convert) {
  return authority_.converted_scopes(service, grants, convert);
}

void AppShell::call_page_callback(std::uint64_t id, const Json& value) {
  // Only the current load's main-frame document may be called back, and the script names it,
  // so that a callback number never reaches another document's functions.
  const PageLoad& load = call_load();
  if (!webview_ || load.ended() || load.document().empty()) return;
  std::string script = callback_script(load.document(), id, value);
  webkit_web_view_evaluate_javascript(webview_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void AppShell::run(const std::function<void(RunEvent)>& on_event) {
  main_thread_ = std::this_thread::get_id();
  if (on_event) on_event(RunEvent::ready);
  gtk_main();
  if (on_event) {
    on_event(RunEvent::exit_requested);
    on_event(RunEvent::exit);
  }
  // Workers may still hold answers for the page: running work gets a moment to end, but a
  // worker stuck in a call that never returns must not keep the closed program alive.
  const bool joined = pool_.stop_within(kWorkerGrace);
  std::fflush(stdout);
  std::fflush(stderr);
  // With a worker left behind, exit handlers and static destructors could wait on what it holds.
  if (!joined) std::_Exit(0);
  std::exit(0);
}

AppShell* app_shell_of(ServiceContext& context) { return dynamic_cast<AppShell*>(&context); }

}  // namespace shell
