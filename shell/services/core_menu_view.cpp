// GTK widgets for model menus: a menu bar or GtkMenu rebuilt from its model menu whenever a
// menu command changed one, items that tell the page when they are activated, and the native
// work of predefined items.
#include <algorithm>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/event_bus.h"
#include "shell/gobject.h"
#include "shell/services/core_menu.h"

namespace shell {

namespace {

using menu::Kind;
using menu::Node;

// Side in pixels to which every icon item's picture is scaled, whatever the image's own size: a
// 64×64 image and a 32×16 one both show at 16×16, so the aspect ratio is not kept.
constexpr int kIconSize = 16;

// Every MenuView that exists. The constructor adds a view and the destructor removes it, and
// refresh_menu_views walks this list. It is a function-local static, so it is built on first use.
std::vector<MenuView*>& live_views() {
  static std::vector<MenuView*> views;
  return views;
}

// Heap data bound to one item's "activate" handler. The node is held weakly, so the widget does
// not keep a dropped model item alive; activating such an item does nothing. The closure's destroy
// notify frees it.
struct Activation {
  std::weak_ptr<Node> node;
  ServiceContext* ctx;
};

// Native work of a predefined item, run after the page has been sent the event. It does nothing
// once the window or web view is gone. Editing actions go to the web view as editing commands.
// Maximize and fullscreen toggle from the present state. Fullscreen reads the GdkWindow state,
// which counts as empty when the widget has no GdkWindow, so such a window always goes fullscreen.
void run_action(ServiceContext& ctx, menu::Action action) {
  GtkWindow* window = ctx.window();
  WebKitWebView* view = ctx.webview();
  if (window == nullptr || view == nullptr) return;
  auto edit = [&](const char* command) { webkit_web_view_execute_editing_command(view, command); };
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  switch (action) {
    case menu::Action::copy: return edit(WEBKIT_EDITING_COMMAND_COPY);
    case menu::Action::cut: return edit(WEBKIT_EDITING_COMMAND_CUT);
    case menu::Action::paste: return edit(WEBKIT_EDITING_COMMAND_PASTE);
    case menu::Action::select_all: return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case menu::Action::undo: return edit(WEBKIT_EDITING_COMMAND_UNDO);
    case menu::Action::redo: return edit(WEBKIT_EDITING_COMMAND_REDO);
    case menu::Action::minimize: return gtk_window_iconify(window);
    case menu::Action::maximize:
      return gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
    case menu::Action::fullscreen:
      return (state & GDK_WINDOW_STATE_FULLSCREEN) ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
    case menu::Action::close_window:
    case menu::Action::quit:
      // Not from inside the menu's own signal: the window goes, and the program with it.
      return ctx.on_main([&ctx] {
        // The window is looked up again when the deferred call runs, because it may already be
        // gone by then.
        if (GtkWindow* w = ctx.window()) gtk_window_close(w);
      });
  }
}

// Handler of every item except separators and submenus. For a check item, the widget's checked
// state is copied into the model (the result of set_checked is ignored). Then every view is asked
// to refresh, the page event is sent, and only then does any predefined action run.
void on_activate(GtkMenuItem* widget, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  auto node = activation->node.lock();
  if (!node) return;
  if (node->kind() == Kind::check) {
    (void)node->set_checked(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)));
    refresh_menu_views();  // other views of the same item follow
  }
  emit_event(*activation->ctx, std::string(kMenuEvent), Json{{"id", node->id()}});
  if (auto action = node->action()) run_action(*activation->ctx, *action);
}

// The icon's bytes are read as rows of width*4 RGBA bytes with alpha and no padding. The image
// widget is built from the scaled copy, so it does not use the icon's own buffer.
GtkWidget* icon_image(const menu::Icon& icon) {
  // The pixbuf refers to the icon's pixels, which the scaled copy no longer needs.
  GObjectPtr<GdkPixbuf> pixels = adopt(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
      static_cast<int>(icon.width * 4), nullptr, nullptr));
  GObjectPtr<GdkPixbuf> scaled = adopt(gdk_pixbuf_scale_simple(pixels.get(), kIconSize, kIconSize, GDK_INTERP_BILINEAR));
  return gtk_image_new_from_pixbuf(scaled.get());
}

// build_item and fill call each other to build nested submenus.
void fill(ServiceContext& ctx, GtkWidget* shell, const Node& menu, GtkAccelGroup* accels);

// Builds one unshown widget for a model item. A separator returns early, with no handler and no
// accelerator. A check item gets its state, an icon item gets a box with an optional picture and a
// left-aligned accel label tied to the item, and every other item gets a plain label. Missing text
// gives an empty label.
GtkWidget* build_item(ServiceContext& ctx, const std::shared_ptr<Node>& node, GtkAccelGroup* accels) {
  if (node->kind() == Kind::separator) return gtk_separator_menu_item_new();
  const std::string text = node->text().value_or("");
  GtkWidget* item = nullptr;
  GtkWidget* label = nullptr;
  if (node->kind() == Kind::check) {
    item = gtk_check_menu_item_new_with_label(text.c_str());
    // Before the handler is connected: setting the state activates the item.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked().value_or(false));
  } else if (node->kind() == Kind::icon) {
    item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (node->icon()) gtk_box_pack_start(GTK_BOX(box), icon_image(*node->icon()), FALSE, FALSE, 0);
    label = gtk_accel_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    item = gtk_menu_item_new_with_label(text.c_str());
  }
  // For check and plain items the label is the child GTK created. It is used below to show an
  // accelerator when there is no accel group.
  if (label == nullptr) label = gtk_bin_get_child(GTK_BIN(item));
  gtk_widget_set_sensitive(item, node->enabled().value_or(true));

  // A submenu gets a fresh GtkMenu, filled recursively with the same accel group. It returns
  // before the accelerator and activate handler are added, so activating a submenu item never
  // sends the page event.
  if (node->kind() == Kind::submenu) {
    GtkWidget* submenu = gtk_menu_new();
    if (accels) gtk_menu_set_accel_group(GTK_MENU(submenu), accels);
    fill(ctx, submenu, *node, accels);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    return item;
  }
  if (const auto& accel = node->accelerator()) {
    // The key name is lowercased after lookup, so "A" and "a" bind the same key. Shift must be
    // asked for through the modifiers.
    const guint key = gdk_keyval_to_lower(gdk_keyval_from_name(accel->key.c_str()));
    unsigned mods = 0;
    if (accel->modifiers & menu::Accelerator::ctrl) mods |= GDK_CONTROL_MASK;
    if (accel->modifiers & menu::Accelerator::shift) mods |= GDK_SHIFT_MASK;
    if (accel->modifiers & menu::Accelerator::alt) mods |= GDK_MOD1_MASK;
    if (accel->modifiers & menu::Accelerator::super) mods |= GDK_SUPER_MASK;
    const auto modifiers = static_cast<GdkModifierType>(mods);
    // With a group, the accelerator both activates the item and is shown next to it. Without one,
    // it is only drawn, and only when the label is an accel label.
    if (accels) {
      gtk_widget_add_accelerator(item, "activate", accels, key, modifiers, GTK_ACCEL_VISIBLE);
    } else if (GTK_IS_ACCEL_LABEL(label)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
    }
  }
  // The connection owns the Activation: its destroy notify deletes it when the item is finalized.
  // So each rebuild, which destroys the old items, frees their data.
  g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new Activation{node, &ctx},
                        +[](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
  return item;
}

// Appends one widget per model item, in model order, and shows each widget with its children. The
// shell itself is not shown here.
void fill(ServiceContext& ctx, GtkWidget* shell, const Node& menu, GtkAccelGroup* accels) {
  for (const auto& node : menu.items()) {
    GtkWidget* item = build_item(ctx, node, accels);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    gtk_widget_show_all(item);
  }
}

}  // namespace

// Sinks the floating reference so the view holds exactly one, and takes its own reference on the
// group. The group is attached only to the window that exists at construction, so with no window
// its accelerators never fire. The destroy handler stops rebuilds if GTK destroys the widget
// elsewhere. The view then registers and fills itself.
MenuView::MenuView(ServiceContext& ctx, std::shared_ptr<Node> root, GtkWidget* shell, GtkAccelGroup* accels)
    : ctx_(ctx), root_(std::move(root)), shell_(GTK_WIDGET(g_object_ref_sink(shell))),
      accels_(accels ? GTK_ACCEL_GROUP(g_object_ref(accels)) : nullptr) {
  if (accels_ && ctx_.window()) {
    accel_window_ = ctx_.window();
    gtk_window_add_accel_group(accel_window_, accels_);
  }
  g_signal_connect(shell_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<MenuView*>(self)->on_destroyed();
                   }),
                   this);
  live_views().push_back(this);
  rebuild();
}

// The view leaves the list first, so no pending refresh reaches it. The destroy handler is
// disconnected, so on_destroyed is called once, directly here. Then the widget is destroyed and
// our reference is dropped.
MenuView::~MenuView() {
  std::erase(live_views(), this);
  g_signal_handlers_disconnect_by_data(shell_, this);
  on_destroyed();
  gtk_widget_destroy(shell_);
  g_object_unref(shell_);
  if (accels_) g_object_unref(accels_);
}

// Can be called twice: the group is detached only from the window it was attached to, and only
// while that is still the context's window. After that the pointer is cleared, so a second call
// does nothing.
void MenuView::on_destroyed() {
  destroyed_ = true;
  if (accel_window_ && accel_window_ == ctx_.window()) gtk_window_remove_accel_group(accel_window_, accels_);
  accel_window_ = nullptr;
}

// A full rebuild with no diffing. Every child widget is destroyed and the shell is refilled from
// root_. A shell already destroyed is left alone.
void MenuView::rebuild() {
  if (destroyed_) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell_));
  for (GList* l = children; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(children);
  fill(ctx_, shell_, *root_, accels_);
}

// Merges calls: while a rebuild is pending, further calls add nothing, so three model changes in
// one handler give one idle rebuild. The flag is cleared as the idle callback starts, so a change
// made during rebuilding schedules another pass.
void refresh_menu_views() {
  static bool pending = false;
  if (pending) return;
  pending = true;
  g_idle_add(+[](gpointer) -> gboolean {
    pending = false;
    // A copy: a rebuild never adds or drops views, but stay safe against it.
    const std::vector<MenuView*> views = live_views();
    for (MenuView* view : views) {
      // Membership is checked again so a view destroyed during this loop is never used.
      if (std::find(live_views().begin(), live_views().end(), view) != live_views().end()) view->rebuild();
    }
    return G_SOURCE_REMOVE;
  }, nullptr);
}

}  // namespace shell
