// "webview": the one web view, filling the window. Sizes and positions are physical pixels.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/services/command_lists.h"
#include "shell/services/core_parts.h"
#include "shell/services/core_support.h"

namespace shell {

namespace {

using ViewFn = std::function<std::expected<Json, std::string>(const Invoke&, ServiceContext&, WebKitWebView*)>;

// Checks an optional "label" against the web view's (which is the window's).
CommandFn on_view(ViewFn fn) {
  // The handler checks everything before it calls `fn`. A malformed "label" is rejected with the
  // parser's error. A label that is present but differs from the window's label is rejected as not
  // found. An absent label targets the single view.
  return [fn = std::move(fn)](Invoke call, ServiceContext& ctx) {
    auto label = call.optional_arg<std::string>("label");
    if (!label) return call.responder.reject(label.error());
    if (*label && **label != ctx.window_label()) return call.responder.reject("webview not found: " + **label);
    WebKitWebView* view = ctx.webview();
    // A null view means the web view has already gone, so each command rejects instead of handing
    // a null pointer to WebKit.
    if (view == nullptr) return call.responder.reject("the webview is closed");
    auto value = fn(call, ctx, view);
    // Errors from `fn` become rejections. A successful value is resolved as it is.
    if (!value) return call.responder.reject(value.error());
    call.responder.resolve(*value);
  };
}

// Shared state for "internal_toggle_devtools": whether this service last showed the inspector
// (true) or closed it (false).
struct Devtools {
  bool open = false;
};

}  // namespace

Service webview_core_service() {
  // Held in a shared_ptr so that every copy of the toggle handler in the table reads and flips the
  // same flag.
  auto devtools = std::make_shared<Devtools>();
  std::map<std::string_view, CommandFn> handlers{
      {"get_all_webviews",
       [](Invoke call, ServiceContext& ctx) {
         const std::string label(ctx.window_label());
         call.responder.resolve(Json::array({Json{{"label", label}, {"windowLabel", label}}}));
       }},
      {"webview_size", on_view([](const Invoke&, ServiceContext&, WebKitWebView* v) -> std::expected<Json, std::string> {
         GtkAllocation a{};
         // The allocation is in logical pixels. Multiplying by the integer scale factor gives
         // physical pixels: a 800×600 allocation at scale 2 answers {width: 1600, height: 1200}.
         gtk_widget_get_allocation(GTK_WIDGET(v), &a);
         const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(v));
         return Json{{"width", a.width * scale}, {"height", a.height * scale}};
       })},
      // Relative to the window's client area.
      {"webview_position", on_view([](const Invoke&, ServiceContext&, WebKitWebView* v) -> std::expected<Json, std::string> {
         GtkAllocation a{};
         gtk_widget_get_allocation(GTK_WIDGET(v), &a);
         const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(v));
         // Scaled the same way as the size: an allocation at (10, 20) at scale 2 answers {x: 20,
         // y: 40}.
         return Json{{"x", a.x * scale}, {"y", a.y * scale}};
       })},
      // Only where the window's settings turned the developer tools on.
      {"internal_toggle_devtools",
       on_view([devtools](const Invoke&, ServiceContext&, WebKitWebView* v) -> std::expected<Json, std::string> {
         // Read from the view's settings on every call, so the command fails rather than opening
         // an inspector the window's settings disabled.
         if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(v))) {
           return std::unexpected(std::string("the developer tools are turned off for this window"));
         }
         WebKitWebInspector* inspector = webkit_web_view_get_inspector(v);
         // The choice follows the service's own flag, not a query of the inspector. The flag flips
         // only after a call that got past the settings check.
         if (devtools->open) {
           webkit_web_inspector_close(inspector);
         } else {
           webkit_web_inspector_show(inspector);
         }
         devtools->open = !devtools->open;
         return Json(nullptr);
       })},
      {"webview_show", on_view([](const Invoke&, ServiceContext&, WebKitWebView* v) -> std::expected<Json, std::string> {
         gtk_widget_show(GTK_WIDGET(v));
         return Json(nullptr);
       })},
      {"webview_hide", on_view([](const Invoke&, ServiceContext&, WebKitWebView* v) -> std::expected<Json, std::string> {
         gtk_widget_hide(GTK_WIDGET(v));
         return Json(nullptr);
       })},
      {"set_webview_focus", on_view([](const Invoke&, ServiceContext&, WebKitWebView* v) -> std::expected<Json, std::string> {
         gtk_widget_grab_focus(GTK_WIDGET(v));
         return Json(nullptr);
       })},
      // {value: zoom factor, 1 = 100 %}
      {"set_webview_zoom", on_view([](const Invoke& call, ServiceContext&, WebKitWebView* v) -> std::expected<Json, std::string> {
         auto zoom = call.arg<double>("value");
         if (!zoom) return std::unexpected(zoom.error());
         // Written as `!(*zoom > 0)` so NaN is rejected along with zero and negative values. A
         // value of 1.5 shows the page at 150 %.
         if (!(*zoom > 0)) return std::unexpected(invalid_args(call.command, "value", "the zoom must be above 0"));
         webkit_web_view_set_zoom_level(v, *zoom);
         return Json(nullptr);
       })},
      {"reload", on_view([](const Invoke&, ServiceContext&, WebKitWebView* v) -> std::expected<Json, std::string> {
         webkit_web_view_reload(v);
         return Json(nullptr);
       })},
  };
  // The table pairs the webview command names with these handlers.
  return Service{"webview", "", command_table(commands::webview, handlers), {}};
}

}  // namespace shell
