// "app": what the page may learn about the application, and showing or hiding it.
#include <map>

#include <gtk/gtk.h>

#include "shell/context.h"
#include "shell/event_bus.h"
#include "shell/resources.h"
#include "shell/services/command_lists.h"
#include "shell/services/core_parts.h"
#include "shell/services/core_support.h"

namespace shell {

namespace {

// Marks a window whose close has been requested.
constexpr const char* kClosing = "shell-closing";

CommandFn answer(std::function<Json(ServiceContext&)> value) {
  return [value = std::move(value)](Invoke call, ServiceContext& ctx) { call.responder.resolve(value(ctx)); };
}

CommandFn on_window(std::function<void(GtkWindow*)> action) {
  return [action = std::move(action)](Invoke call, ServiceContext& ctx) {
    GtkWindow* window = ctx.window();
    if (window == nullptr) return call.responder.reject("the window is closed");
    action(window);
    call.responder.resolve(nullptr);
  };
}

}  // namespace

Service app_core_service() {
  std::map<std::string_view, CommandFn> handlers{
      {"version", answer([](ServiceContext& ctx) { return Json(ctx.app_context().package.version.to_string()); })},
      {"name", answer([](ServiceContext& ctx) { return Json(ctx.app_context().package.name); })},
      {"shell_version", answer([](ServiceContext&) { return Json(std::string(kShellVersion)); })},
      {"identifier", answer([](ServiceContext& ctx) { return Json(ctx.app_context().config.identifier); })},
      // Not installed from a package format that the shell knows of.
      {"bundle_type", answer([](ServiceContext&) { return Json(nullptr); })},
      // One window: the shell opens no second one.
      {"supports_multiple_windows", answer([](ServiceContext&) { return Json(false); })},
      // Application-event listeners belong to the page load, beside its event listeners.
      {"register_listener",
       [](Invoke call, ServiceContext& ctx) {
         if (!ctx.caller_in_main_frame()) return call.responder.reject(kUnreachableFrame);
         auto event = call.arg<std::string>("event");
         if (!event) return call.responder.reject(event.error());
         auto handler = call.arg<std::uint64_t>("handler");
         if (!handler) return call.responder.reject(handler.error());
         auto added = ctx.events().add_app_listener(*event, *handler);
         if (!added) return call.responder.reject(added.error());
         call.responder.resolve(nullptr);
       }},
      {"remove_listener",
       [](Invoke call, ServiceContext& ctx) {
         auto event = call.arg<std::string>("event");
         if (!event) return call.responder.reject(event.error());
         auto channel = call.arg<std::uint64_t>("channelId");
         if (!channel) return call.responder.reject(channel.error());
         if (ctx.events().remove_app_listener(*event, *channel)) return call.responder.resolve(nullptr);
         call.responder.reject("no listener " + std::to_string(*channel) + " for event " + *event);
       }},
      {"app_show", on_window([](GtkWindow* w) { gtk_window_present(w); })},
      {"app_hide", on_window([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); })},
      // A new image of the window icon, or null when the application has none.
      {"default_window_icon",
       [](Invoke call, ServiceContext& ctx) {
         const auto& icon = ctx.app_context().icon;
         if (!icon) return call.responder.resolve(nullptr);
         Bytes rgba(icon->rgba.begin(), icon->rgba.end());
         auto id = ctx.resources().add(std::make_shared<Image>(std::move(rgba), icon->width, icon->height));
         if (!id) return call.responder.reject(id.error());
         call.responder.resolve(*id);
       }},
      // Closing the window ends the application, with status 0.
      {"exit",
       [](Invoke call, ServiceContext& ctx) {
         auto code = call.optional_arg<std::int64_t>("code");
         if (!code) return call.responder.reject(code.error());
         if (code->value_or(0) != 0) return call.responder.reject("exit codes other than 0 are not supported by this shell");
         call.responder.resolve(nullptr);
         ctx.on_main([&ctx] {
           // The window as it is when the close runs: it may be gone by then. One close request
           // only: GTK would deliver a second one to the window after the first destroyed it.
           GtkWindow* window = ctx.window();
           if (window == nullptr || g_object_get_data(G_OBJECT(window), kClosing) != nullptr) return;
           // A window never shown takes no close request.
           if (!gtk_widget_get_realized(GTK_WIDGET(window))) return gtk_widget_destroy(GTK_WIDGET(window));
           g_object_set_data(G_OBJECT(window), kClosing, GINT_TO_POINTER(1));
           gtk_window_close(window);
         });
       }},
      // {theme: "dark" | "light" | null}: null follows the desktop again.
      {"set_app_theme",
       [](Invoke call, ServiceContext&) {
         auto theme = call.optional_arg<std::string>("theme");
         if (!theme) return call.responder.reject(theme.error());
         if (*theme && **theme != "dark" && **theme != "light") {
           return call.responder.reject(invalid_args(call.command, "theme", "expected \"dark\", \"light\" or null"));
         }
         GtkSettings* settings = gtk_settings_get_default();
         if (settings == nullptr) return call.responder.reject("no display");
         if (*theme) {
           g_object_set(settings, "gtk-application-prefer-dark-theme", **theme == "dark", nullptr);
         } else {
           gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
         }
         call.responder.resolve(nullptr);
       }},
  };
  return Service{"app", "", command_table(commands::app, handlers), {}};
}

}  // namespace shell
