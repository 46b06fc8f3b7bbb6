// What the menu and tray services share: model menus held by number, and GTK menus that show
// a model menu and follow its changes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/resources.h"
#include "shell/service.h"
#include "shell/services/menu_model.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkAccelGroup GtkAccelGroup;
typedef struct _GtkWindow GtkWindow;

namespace shell {

// Event raised for the page when the user activates a menu item (click or accelerator), with
// payload {id}: the item's id.
inline constexpr std::string_view kMenuEvent = "menu-event";

// GTK widgets that show the items of one model menu (a menu bar or a GtkMenu) and are rebuilt
// whenever a menu command changed any model menu. Main thread only. Destroying the view
// destroys its widget.
class MenuView {
 public:
  // `shell` is a new GtkMenuBar or GtkMenu whose floating reference the view takes. With
  // `accels`, items' accelerators work through that group; without, they are only shown.
  MenuView(ServiceContext& ctx, std::shared_ptr<menu::Node> root, GtkWidget* shell, GtkAccelGroup* accels);
  ~MenuView();
  MenuView(const MenuView&) = delete;
  MenuView& operator=(const MenuView&) = delete;

  [[nodiscard]] GtkWidget* widget() const { return shell_; }
  void rebuild();

 private:
  void on_destroyed();

  ServiceContext& ctx_;
  std::shared_ptr<menu::Node> root_;
  GtkWidget* shell_;        // one reference of ours
  GtkAccelGroup* accels_;   // one reference of ours, or null
  GtkWindow* accel_window_ = nullptr;  // the window `accels_` is attached to
  bool destroyed_ = false;
};

// Rebuilds every view, once, soon (not inside the signal handler that changed the model).
void refresh_menu_views();

// A menu, submenu or item the page refers to by number. A menu keeps the views it was shown in
// (menu bar, popup): releasing it takes them off the screen.
class MenuResource : public Resource {
 public:
  explicit MenuResource(std::shared_ptr<menu::Node> node) : node(std::move(node)) {}
  std::shared_ptr<menu::Node> node;
  std::shared_ptr<MenuView> bar;
  std::shared_ptr<MenuView> popup;
};

// Adds `resource` to the page's table; the one place the menu and tray services do so.
std::expected<ResourceTable::Id, std::string> keep_resource(ServiceContext& ctx, std::shared_ptr<Resource> resource);

// The menu resource under argument `key` (a resource id); with `container`, only a menu or a
// submenu.
std::expected<std::shared_ptr<MenuResource>, std::string> menu_resource_arg(const Invoke& call, ServiceContext& ctx,
                                                                            std::string_view key, bool container);

}  // namespace shell
