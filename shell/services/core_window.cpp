// "window": the one GTK window. Sizes and positions are physical pixels ({width, height},
// {x, y}); commands that set them take logical pixels, or {"Physical": {...}} /
// {"Logical": {...}}. Every command takes an optional "label", which must be the window's.
#include <cmath>

#include <gtk/gtk.h>

#include "shell/context.h"
#include "shell/services/command_lists.h"
#include "shell/services/core_parts.h"
#include "shell/services/core_support.h"

namespace shell {

namespace {

using WindowFn = std::function<std::expected<Json, std::string>(const Invoke&, ServiceContext&, GtkWindow*)>;

// Each window command goes through this wrapper. `target_window` resolves the window from the call
// and rejects when it cannot. Only then does `fn` run. Its error becomes a rejection, and its
// value is answered through `resolve_lossy`.
CommandFn on_window(WindowFn fn) {
  return [fn = std::move(fn)](Invoke call, ServiceContext& ctx) {
    auto window = target_window(call, ctx);
    if (!window) return call.responder.reject(window.error());
    auto value = fn(call, ctx, *window);
    if (!value) return call.responder.reject(value.error());
    resolve_lossy(call.responder, *value);
  };
}

// A query answering `get(window)`.
CommandFn query(std::function<Json(GtkWindow*)> get) {
  // For getters that cannot fail: the value of `get` is always the answer.
  return on_window([get = std::move(get)](const Invoke&, ServiceContext&, GtkWindow* w) -> std::expected<Json, std::string> {
    return get(w);
  });
}

// An action without arguments; answers null.
CommandFn action(std::function<void(GtkWindow*)> act) {
  return on_window([act = std::move(act)](const Invoke&, ServiceContext&, GtkWindow* w) -> std::expected<Json, std::string> {
    act(w);
    return Json(nullptr);
  });
}

// An action taking the boolean "value".
CommandFn setter(std::function<void(GtkWindow*, bool)> set) {
  return on_window([set = std::move(set)](const Invoke& call, ServiceContext&, GtkWindow* w) -> std::expected<Json, std::string> {
    // A missing or non-boolean "value" rejects with the argument error before `set` runs.
    auto value = call.arg<bool>("value");
    if (!value) return std::unexpected(value.error());
    set(w, *value);
    return Json(nullptr);
  });
}

// GTK gives an integer scale. Every physical value in this file is a logical value multiplied by
// it, or divided by it on the way in.
int scale_of(GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); }

// Takes logical pixels: a 400×300 size at scale 2 answers {width: 800, height: 600}.
Json size_json(int width, int height, int scale) {
  return Json{{"width", width * scale}, {"height", height * scale}};
}

Json position_json(int x, int y, int scale) { return Json{{"x", x * scale}, {"y", y * scale}}; }

// Before the window is realized it has no GdkWindow, so the state is empty. is_fullscreen,
// is_minimized and is_always_on_top then answer false.
GdkWindowState state_of(GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// Finds the configured window whose label matches this one by linear search. It answers nullptr
// when none does, and callers then treat maximizable and minimizable as allowed.
const WindowSettings* settings_of(ServiceContext& ctx) {
  for (const auto& s : ctx.app_context().config.app.windows) {
    if (s.label == ctx.window_label()) return &s;
  }
  return nullptr;
}

Json monitor_json(GdkMonitor* monitor) {
  // A null monitor answers JSON null, so callers can pass a lookup's result straight through.
  if (monitor == nullptr) return nullptr;
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // Each monitor uses its own scale, not the window's, so monitors with different scales each
  // report their own physical pixels.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model ? Json(model) : Json(nullptr)},
              {"size", size_json(geometry.width, geometry.height, scale)},
              {"position", position_json(geometry.x, geometry.y, scale)},
              {"scaleFactor", scale},
              {"workArea", {{"position", position_json(work.x, work.y, scale)},
                            {"size", size_json(work.width, work.height, scale)}}}};
}

// {width, height} in logical pixels from "value": plain, or wrapped as Logical / Physical.
std::expected<std::pair<double, double>, std::string> logical_pair(const Invoke& call, GtkWindow* w,
                                                                   const char* first, const char* second) {
  auto value = call.arg<Json>("value");
  if (!value) return std::unexpected(value.error());
  Json v = *value;
  // Plain and "Logical" values are taken as logical pixels and divided by 1. "Physical" values are
  // divided by the window's scale.
  double divide = 1;
  // An object holding both wrappers is read as "Physical", because that key is tested first.
  if (v.is_object() && v.contains("Physical")) {
    v = v["Physical"];
    divide = scale_of(w);
  } else if (v.is_object() && v.contains("Logical")) {
    v = v["Logical"];
  }
  if (!v.is_object() || !v.contains(first) || !v.contains(second) || !v[first].is_number() || !v[second].is_number()) {
    // The message describes the value as sent, before any wrapper was removed.
    return std::unexpected(invalid_args(call.command, "value",
                                        std::string("expected {") + first + ", " + second + "}, found " + describe_found(*value)));
  }
  // For example, {"Physical": {"width": 1600, "height": 1200}} at scale 2 yields (800, 600).
  // {"width": 800, "height": 600} yields the same pair.
  return std::pair{v[first].get<double>() / divide, v[second].get<double>() / divide};
}

// `lround` rounds halves away from zero: 799.5 becomes 800, and -0.5 becomes -1.
int px(double v) { return static_cast<int>(std::lround(v)); }

// A size limit from "value"; null clears it.
CommandFn size_limit(bool is_min) {
  return on_window([is_min](const Invoke& call, ServiceContext&, GtkWindow* w) -> std::expected<Json, std::string> {
    auto raw = call.optional_arg<Json>("value");
    if (!raw) return std::unexpected(raw.error());
    GdkGeometry geometry{};
    GdkWindowHints hint = is_min ? GDK_HINT_MIN_SIZE : GDK_HINT_MAX_SIZE;
    // An absent or null "value" passes GTK a mask of 0, which leaves neither a minimum nor a
    // maximum size hint in force.
    if (!*raw) {
      gtk_window_set_geometry_hints(w, nullptr, &geometry, GdkWindowHints(0));
      return Json(nullptr);
    }
    auto size = logical_pair(call, w, "width", "height");
    if (!size) return std::unexpected(size.error());
    // Only the fields for the chosen limit are filled. The mask in `hint` tells GTK which fields
    // to read.
    if (is_min) {
      geometry.min_width = px(size->first);
      geometry.min_height = px(size->second);
    } else {
      geometry.max_width = px(size->first);
      geometry.max_height = px(size->second);
    }
    gtk_window_set_geometry_hints(w, nullptr, &geometry, hint);
    return Json(nullptr);
  });
}

void toggle_maximize(GtkWindow* w) {
  // Acts on the current maximized state, so two calls in a row end where they started.
  if (gtk_window_is_maximized(w)) {
    gtk_window_unmaximize(w);
  } else {
    gtk_window_maximize(w);
  }
}

}  // namespace

Service window_core_service() {
  std::map<std::string_view, CommandFn> handlers{
      {"get_all_windows",
       [](Invoke call, ServiceContext& ctx) { call.responder.resolve(Json::array({std::string(ctx.window_label())})); }},
      {"scale_factor", query([](GtkWindow* w) { return Json(static_cast<double>(scale_of(w))); })},
      {"inner_position", query([](GtkWindow* w) {
         int x = 0, y = 0;
         // The origin of the client area in root coordinates. An unrealized window answers (0, 0).
         if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_origin(gdk, &x, &y);
         return position_json(x, y, scale_of(w));
       })},
      {"outer_position", query([](GtkWindow* w) {
         GdkRectangle frame{};
         // The frame extents include the decorations drawn around the window. Unrealized, the
         // rectangle stays zero.
         if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_frame_extents(gdk, &frame);
         return position_json(frame.x, frame.y, scale_of(w));
       })},
      {"inner_size", query([](GtkWindow* w) {
         int width = 0, height = 0;
         // The client size in logical pixels, which excludes the decorations.
         gtk_window_get_size(w, &width, &height);
         return size_json(width, height, scale_of(w));
       })},
      {"outer_size", query([](GtkWindow* w) {
         GdkRectangle frame{};
         if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) {
           gdk_window_get_frame_extents(gdk, &frame);
         } else {
           // Without a GdkWindow there are no frame extents, so the client size stands in.
           gtk_window_get_size(w, &frame.width, &frame.height);
         }
         return size_json(frame.width, frame.height, scale_of(w));
       })},
      {"is_fullscreen", query([](GtkWindow* w) { return Json((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); })},
      {"is_minimized", query([](GtkWindow* w) { return Json((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); })},
      {"is_maximized", query([](GtkWindow* w) { return Json(gtk_window_is_maximized(w) != FALSE); })},
      {"is_focused", query([](GtkWindow* w) { return Json(gtk_window_is_active(w) != FALSE); })},
      {"is_decorated", query([](GtkWindow* w) { return Json(gtk_window_get_decorated(w) != FALSE); })},
      {"is_resizable", query([](GtkWindow* w) { return Json(gtk_window_get_resizable(w) != FALSE); })},
      {"is_maximizable", on_window([](const Invoke&, ServiceContext& ctx, GtkWindow* w) -> std::expected<Json, std::string> {
         const WindowSettings* s = settings_of(ctx);
         // Maximizing needs both a resizable window and a config entry that allows it. No entry
         // counts as allowed.
         return Json(gtk_window_get_resizable(w) && (s == nullptr || s->maximizable));
       })},
      {"is_minimizable", on_window([](const Invoke&, ServiceContext& ctx, GtkWindow*) -> std::expected<Json, std::string> {
         const WindowSettings* s = settings_of(ctx);
         // Taken from the config alone, since no GTK state is consulted: no entry answers true.
         return Json(s == nullptr || s->minimizable);
       })},
      {"is_closable", query([](GtkWindow* w) { return Json(gtk_window_get_deletable(w) != FALSE); })},
      {"is_visible", query([](GtkWindow* w) { return Json(gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE); })},
      {"is_enabled", query([](GtkWindow* w) { return Json(gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE); })},
      {"is_always_on_top", query([](GtkWindow* w) { return Json((state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0); })},
      {"title", query([](GtkWindow* w) {
         const char* title = gtk_window_get_title(w);
         // A window without a title answers "" rather than null.
         return Json(title ? title : "");
       })},
      {"current_monitor", query([](GtkWindow* w) {
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
         // An unrealized window is on no monitor, so the answer is null.
         if (gdk == nullptr) return Json(nullptr);
         return monitor_json(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
       })},
      {"primary_monitor", query([](GtkWindow* w) {
         GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
         GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
         // When the display names no primary monitor, the first one is used. With no monitors at
         // all, the answer is null.
         if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
         return monitor_json(monitor);
       })},
      {"available_monitors", query([](GtkWindow* w) {
         GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
         Json list = Json::array();
         for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
           list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
         }
         return list;
       })},
      // {x, y} in physical pixels of the screen.
      {"monitor_from_point", on_window([](const Invoke& call, ServiceContext&, GtkWindow* w) -> std::expected<Json, std::string> {
         // Both coordinates are required. A missing one rejects before any lookup.
         auto x = call.arg<double>("x");
         if (!x) return std::unexpected(x.error());
         auto y = call.arg<double>("y");
         if (!y) return std::unexpected(y.error());
         const int scale = scale_of(w);
         GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
         // GDK takes logical coordinates, so the point is divided by the window's scale: (3000,
         // 800) at scale 2 looks up (1500, 400).
         return monitor_json(gdk_display_get_monitor_at_point(display, px(*x / scale), px(*y / scale)));
       })},
      {"cursor_position", query([](GtkWindow* w) {
         GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
         GdkSeat* seat = gdk_display_get_default_seat(display);
         GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
         int x = 0, y = 0;
         // Root coordinates in logical pixels. Without a seat or a pointer device, the answer is
         // (0, 0).
         if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
         return position_json(x, y, scale_of(w));
       })},
      {"theme", query([](GtkWindow* w) {
         GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w));
         gboolean dark = FALSE;
         gchar* name = nullptr;
         // Both properties are read in one call. The theme name comes back as an owned copy, which
         // is why `g_free` follows.
         g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
         // Dark when the preference is set, or when the theme name contains "-dark" anywhere:
         // "Adwaita-dark" counts.
         bool is_dark = dark || (name != nullptr && g_strrstr(name, "-dark") != nullptr);
         g_free(name);
         return Json(is_dark ? "dark" : "light");
       })},
      {"internal_toggle_maximize", on_window([](const Invoke&, ServiceContext& ctx, GtkWindow* w) -> std::expected<Json, std::string> {
         const WindowSettings* s = settings_of(ctx);
         // Uses the same test as "is_maximizable". When it fails, the command does nothing and
         // still answers null, while "maximize" applies no test.
         if (gtk_window_get_resizable(w) && (s == nullptr || s->maximizable)) toggle_maximize(w);
         return Json(nullptr);
       })},

      {"set_title", on_window([](const Invoke& call, ServiceContext&, GtkWindow* w) -> std::expected<Json, std::string> {
         auto value = call.arg<std::string>("value");
         if (!value) return std::unexpected(value.error());
         gtk_window_set_title(w, value->c_str());
         return Json(nullptr);
       })},
      {"set_size", on_window([](const Invoke& call, ServiceContext&, GtkWindow* w) -> std::expected<Json, std::string> {
         auto size = logical_pair(call, w, "width", "height");
         if (!size) return std::unexpected(size.error());
         // `gtk_window_resize` needs positive sizes, so rounding down to 0 is raised to 1: a width
         // of 0.4 resizes to 1.
         gtk_window_resize(w, std::max(1, px(size->first)), std::max(1, px(size->second)));
         return Json(nullptr);
       })},
      {"set_position", on_window([](const Invoke& call, ServiceContext&, GtkWindow* w) -> std::expected<Json, std::string> {
         auto at = logical_pair(call, w, "x", "y");
         if (!at) return std::unexpected(at.error());
         // The rounded logical pair goes to `gtk_window_move` unchanged, after any "Physical"
         // value has been divided by the scale.
         gtk_window_move(w, px(at->first), px(at->second));
         return Json(nullptr);
       })},
      {"set_min_size", size_limit(true)},
      {"set_max_size", size_limit(false)},
      {"minimize", action([](GtkWindow* w) { gtk_window_iconify(w); })},
      {"unminimize", action([](GtkWindow* w) { gtk_window_deiconify(w); })},
      {"maximize", action([](GtkWindow* w) { gtk_window_maximize(w); })},
      {"unmaximize", action([](GtkWindow* w) { gtk_window_unmaximize(w); })},
      {"toggle_maximize", action(toggle_maximize)},
      // The window goes after the answer is on its way; its end ends the application.
      {"close", on_window([](const Invoke&, ServiceContext& ctx, GtkWindow* w) -> std::expected<Json, std::string> {
         // `gtk_window_close` behaves like pressing the close button: it emits "delete-event", so
         // handlers of that event can keep the window open.
         ctx.on_main([w] { gtk_window_close(w); });
         return Json(nullptr);
       })},
      {"destroy", on_window([](const Invoke&, ServiceContext& ctx, GtkWindow* w) -> std::expected<Json, std::string> {
         // Unlike "close", this destroys the widget directly, without emitting "delete-event".
         ctx.on_main([w] { gtk_widget_destroy(GTK_WIDGET(w)); });
         return Json(nullptr);
       })},
      {"hide", action([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); })},
      {"show", action([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); })},
      {"center", action([](GtkWindow* w) {
         GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
         // An unrealized window has no monitor of its own, so the primary monitor is used. With
         // neither, centering is skipped.
         GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
         if (monitor == nullptr) return;
         GdkRectangle work{};
         gdk_monitor_get_workarea(monitor, &work);
         int width = 0, height = 0;
         gtk_window_get_size(w, &width, &height);
         // Both the work area and the size are logical. A 1920×1080 work area at (0, 0) and an
         // 800×600 window move to (560, 240).
         gtk_window_move(w, work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
       })},
      {"set_focus", action([](GtkWindow* w) { gtk_window_present(w); })},
      {"set_resizable", setter([](GtkWindow* w, bool v) { gtk_window_set_resizable(w, v); })},
      {"set_closable", setter([](GtkWindow* w, bool v) { gtk_window_set_deletable(w, v); })},
      {"set_enabled", setter([](GtkWindow* w, bool v) { gtk_widget_set_sensitive(GTK_WIDGET(w), v); })},
      {"set_decorations", setter([](GtkWindow* w, bool v) { gtk_window_set_decorated(w, v); })},
      {"set_fullscreen", setter([](GtkWindow* w, bool v) { v ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); })},
      {"set_always_on_top", setter([](GtkWindow* w, bool v) { gtk_window_set_keep_above(w, v); })},
      {"set_always_on_bottom", setter([](GtkWindow* w, bool v) { gtk_window_set_keep_below(w, v); })},
      {"set_skip_taskbar", setter([](GtkWindow* w, bool v) { gtk_window_set_skip_taskbar_hint(w, v); })},
      {"set_visible_on_all_workspaces", setter([](GtkWindow* w, bool v) { v ? gtk_window_stick(w) : gtk_window_unstick(w); })},
      {"request_user_attention", action([](GtkWindow* w) { gtk_window_set_urgency_hint(w, TRUE); })},
  };
  // The table pairs the window command names with these handlers.
  return Service{"window", "", command_table(commands::window, handlers), {}};
}

}  // namespace shell
