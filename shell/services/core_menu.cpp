// "menu": menus, submenus and items the page builds and shows as the window's menu bar or as a
// popup. Every node is a resource; answers name one as {rid, id, kind}.
//   new {kind?, id?, text?, enabled?, checked?, accelerator?, icon?, action?, items?} -> {rid, id}
//   create_default {} -> {rid, id}
//   append / prepend {rid, items} -> null       insert {rid, items, position} -> null
//   remove {rid, item} -> null                  remove_at {rid, position} -> removed node
//   items {rid} -> [node]                       get {rid, id} -> node or null
//   popup {rid, at?: {x, y}, label?} -> null    set_as_window_menu {rid, label?} / set_as_app_menu {rid} -> null
//   text {rid} / set_text {rid, text}            is_enabled {rid} / set_enabled {rid, enabled}
//   is_checked {rid} / set_checked {rid, checked} set_accelerator {rid, accelerator}   set_icon {rid, icon}
// Activating an item raises kMenuEvent with {id}.
#include "shell/services/core_menu.h"

#include <algorithm>
#include <limits>

#include <gtk/gtk.h>

#include "shell/gobject.h"
#include "shell/services/command_lists.h"
#include "shell/services/core_parts.h"
#include "shell/services/core_support.h"

namespace shell {

namespace {

using menu::Kind;
using menu::Node;

// Describes a node as {rid, id, kind}. The rid is the node's handle, which keep_nodes sets to 0
// when giving out resource ids fails, so the caller may see 0 for a node that holds no id.
Json node_json(const Node& node) {
  return Json{{"rid", node.handle}, {"id", node.id()}, {"kind", name_of(node.kind())}};
}

// Builds the message for a bad description member. For example, member_error("text", "a string",
// 5) reads: invalid menu item: "text" must be a string, found, followed by describe_found's
// account of the 5.
std::string member_error(std::string_view member, std::string_view expected, const Json& found) {
  return "invalid menu item: \"" + std::string(member) + "\" must be " + std::string(expected) + ", found " +
         describe_found(found);
}

// A node the page made earlier, by resource id.
std::expected<std::shared_ptr<MenuResource>, std::string> menu_resource(ServiceContext& ctx, const Json& rid) {
  // Only an unsigned JSON integer can name a resource, so negative numbers, fractions and strings
  // fail here. resource_as then checks that the id holds a MenuResource.
  if (!rid.is_number_unsigned()) return std::unexpected("resource id " + rid.dump() + " is not a menu or menu item");
  return resource_as<MenuResource>(ctx, rid.get<std::uint64_t>(), "a menu or menu item");
}

// A null rid means no icon and yields an empty pointer rather than an error. Otherwise the rid
// must name an Image, and a menu::Icon is built from its RGBA bytes, width and height.
std::expected<std::shared_ptr<const menu::Icon>, std::string> icon_of(ServiceContext& ctx, const Json& rid) {
  if (rid.is_null()) return nullptr;
  if (!rid.is_number_unsigned()) return std::unexpected("resource id " + rid.dump() + " is not an image");
  auto image = resource_as<Image>(ctx, rid.get<std::uint64_t>(), "an image");
  if (!image) return std::unexpected(image.error());
  return std::make_shared<const menu::Icon>(menu::Icon{(*image)->rgba(), (*image)->width(), (*image)->height()});
}

// Builds a node from its description; `made` collects the nodes this call created, which get
// resource ids once the whole tree is built.
std::expected<std::shared_ptr<Node>, std::string> build_node(ServiceContext& ctx, const Json& d, int depth,
                                                             std::vector<std::shared_ptr<Node>>& made);

// Turns an "items" value into nodes. Objects are built as new nodes, and numbers are taken as ids
// of nodes that already exist. Existing nodes are not pushed to `made`, because they already hold
// a resource id.
std::expected<std::vector<std::shared_ptr<Node>>, std::string> items_of(ServiceContext& ctx, const Json& items,
                                                                        int depth,
                                                                        std::vector<std::shared_ptr<Node>>& made) {
  // Descriptions deeper than a tree may grow are refused before they are read.
  if (static_cast<std::size_t>(depth) >= menu::kMaxLevels) {
    // Both callers start items at depth 1: cmd_new passes its root at depth 0, and adder passes 1
    // directly. A chain of nested "items" therefore fails once its depth reaches menu::kMaxLevels.
    return std::unexpected("menus nest at most " + std::to_string(menu::kMaxLevels) + " levels deep");
  }
  // A single value is treated as a one-element list, so "items": {...} or "items": 7 behaves like
  // "items": [{...}] or "items": [7].
  const Json list = items.is_array() ? items : Json::array({items});
  std::vector<std::shared_ptr<Node>> out;
  for (const Json& entry : list) {
    if (entry.is_object()) {
      auto node = build_node(ctx, entry, depth, made);
      if (!node) return std::unexpected(node.error());
      out.push_back(*node);
    } else if (entry.is_number()) {
      auto resource = menu_resource(ctx, entry);
      if (!resource) return std::unexpected(resource.error());
      out.push_back((*resource)->node);
    } else {
      // One bad entry fails the whole list. Nodes built before it stay in `made`, but no caller
      // gives them ids after a failure.
      return std::unexpected(member_error("items", "resource ids or item descriptions", entry));
    }
  }
  return out;
}

std::expected<std::shared_ptr<Node>, std::string> build_node(ServiceContext& ctx, const Json& d, int depth,
                                                             std::vector<std::shared_ptr<Node>>& made) {
  // A member set to null counts as absent, the same as a missing key.
  auto member = [&](std::string_view key) -> const Json* {
    auto it = d.find(key);
    return it == d.end() || it->is_null() ? nullptr : &*it;
  };
  auto string_member = [&](std::string_view key) -> std::expected<std::optional<std::string>, std::string> {
    const Json* value = member(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) return std::unexpected(member_error(key, "a string", *value));
    return value->get<std::string>();
  };
  auto kind_text = string_member("kind");
  if (!kind_text) return std::unexpected(kind_text.error());
  // "kind" may be left out only at the top level (depth 0), where it defaults to "menu". Every
  // nested description must name its kind.
  if (!*kind_text && depth > 0) return std::unexpected(std::string("invalid menu item: \"kind\" is missing"));
  auto kind = menu::kind_named(kind_text->value_or("menu"));
  if (!kind) {
    return std::unexpected("unknown menu item kind \"" + **kind_text +
                           "\": expected menu, submenu, item, check, icon, separator or predefined");
  }
  auto id = string_member("id");
  if (!id) return std::unexpected(id.error());

  std::shared_ptr<Node> node;
  // A predefined item needs "action". A missing action is looked up as the empty string and is
  // reported as unknown.
  if (*kind == Kind::predefined) {
    auto action_text = string_member("action");
    if (!action_text) return std::unexpected(action_text.error());
    auto action = menu::action_named(action_text->value_or(""));
    if (!action) {
      return std::unexpected("unknown predefined action \"" + action_text->value_or("") +
                             "\": expected copy, cut, paste, selectAll, undo, redo, minimize, maximize, "
                             "fullscreen, closeWindow or quit");
    }
    node = Node::predefined(*action, id->value_or(""));
  } else {
    node = std::make_shared<Node>(*kind, id->value_or(""));
  }
  // Each property is applied only when given. Any error the node's own setter returns is passed
  // back unchanged, and the rest of the description is not read.
  if (auto text = string_member("text"); !text) {
    return std::unexpected(text.error());
  } else if (*text) {
    if (auto done = node->set_text(**text); !done) return std::unexpected(done.error());
  }
  // Both boolean members go through one loop. The int picks the setter: 0 calls set_enabled and 1
  // calls set_checked.
  for (auto [key, set] : {std::pair<std::string_view, int>{"enabled", 0}, {"checked", 1}}) {
    const Json* value = member(key);
    if (value == nullptr) continue;
    if (!value->is_boolean()) return std::unexpected(member_error(key, "a boolean", *value));
    auto done = set == 0 ? node->set_enabled(value->get<bool>()) : node->set_checked(value->get<bool>());
    if (!done) return std::unexpected(done.error());
  }
  if (auto accel = string_member("accelerator"); !accel) {
    return std::unexpected(accel.error());
  } else if (*accel) {
    if (auto done = node->set_accelerator(**accel); !done) return std::unexpected(done.error());
  }
  // Because member() skips nulls, a present "icon" here is never null. It must be an image's
  // resource id.
  if (const Json* icon = member("icon")) {
    auto pixels = icon_of(ctx, *icon);
    if (!pixels) return std::unexpected(pixels.error());
    if (auto done = node->set_icon(*pixels); !done) return std::unexpected(done.error());
  }
  // Children are built one level deeper and appended in description order, after the node's own
  // properties are set.
  if (const Json* items = member("items")) {
    auto children = items_of(ctx, *items, depth + 1, made);
    if (!children) return std::unexpected(children.error());
    if (auto done = node->append(*children); !done) return std::unexpected(done.error());
  }
  // The node joins `made` only after all its children have, so `made` lists children before
  // parents. For {items: [{kind: "item"}]}, `made` ends as [item, menu], and keep_nodes numbers
  // them in that order.
  made.push_back(node);
  return node;
}

// Gives every new node a resource id; on failure none of them keeps one.
std::expected<void, std::string> keep_nodes(ServiceContext& ctx, const std::vector<std::shared_ptr<Node>>& made) {
  // Ids are handed out in `made` order. If one add fails, every id handed out so far is closed and
  // the handle of every node in `made` is reset to 0, including nodes that never got an id.
  std::vector<ResourceTable::Id> kept;
  for (const auto& node : made) {
    auto rid = keep_resource(ctx, std::make_shared<MenuResource>(node));
    if (!rid) {
      for (auto id : kept) ctx.resources().close(id);
      for (const auto& n : made) n->handle = 0;
      return std::unexpected(rid.error());
    }
    kept.push_back(*rid);
    node->handle = *rid;
  }
  return {};
}

// Collects a whole tree root first, depth first, so every node of the default menu gets a resource
// id in that order.
void give_tree_handles(const std::shared_ptr<Node>& node, std::vector<std::shared_ptr<Node>>& made) {
  made.push_back(node);
  for (const auto& item : node->items()) give_tree_handles(item, made);
}

// A command on one node ("rid"); `fn` answers the value to resolve with.
using NodeFn = std::function<std::expected<Json, std::string>(const Invoke&, ServiceContext&, MenuResource&)>;

// Wraps a command on the node named by "rid". With `container` set, only menus and submenus are
// accepted. Menu views are refreshed only after `fn` succeeds and only when `changes` is set. The
// answer goes out through resolve_lossy.
CommandFn on_node(bool container, NodeFn fn, bool changes = true) {
  return [container, changes, fn = std::move(fn)](Invoke call, ServiceContext& ctx) {
    auto resource = menu_resource_arg(call, ctx, "rid", container);
    if (!resource) return call.responder.reject(resource.error());
    auto value = fn(call, ctx, **resource);
    if (!value) return call.responder.reject(value.error());
    if (changes) refresh_menu_views();
    resolve_lossy(call.responder, *value);
  };
}

// Maps a setter's empty success to a JSON null answer.
std::expected<Json, std::string> done_or(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

// A query of one property of a node.
template <class T>
CommandFn property(std::expected<T, std::string> (Node::*get)() const) {
  // Queries change nothing, so `changes` is false and no view refresh follows.
  return on_node(false, [get](const Invoke&, ServiceContext&, MenuResource& r) -> std::expected<Json, std::string> {
    auto value = ((*r.node).*get)();
    if (!value) return std::unexpected(value.error());
    return Json(*value);
  }, false);
}

// A setter of one boolean property from the argument `key`.
CommandFn flag_setter(const char* key, std::expected<void, std::string> (Node::*set)(bool)) {
  // Setters keep the default `changes`, so every success refreshes the menu views.
  return on_node(false, [key, set](const Invoke& call, ServiceContext&, MenuResource& r) -> std::expected<Json, std::string> {
    auto value = call.arg<bool>(key);
    if (!value) return std::unexpected(value.error());
    return done_or(((*r.node).*set)(*value));
  });
}

// Positions above SIZE_MAX are capped at it rather than wrapping. Whether such a position fits the
// menu is left to Node::insert or Node::remove_at.
std::expected<std::size_t, std::string> position_arg(const Invoke& call) {
  auto position = call.arg<std::uint64_t>("position");
  if (!position) return std::unexpected(position.error());
  return static_cast<std::size_t>(std::min<std::uint64_t>(*position, std::numeric_limits<std::size_t>::max()));
}

// append, prepend and insert: the "items" argument, described or by id, put at `where`.
CommandFn adder(std::function<std::expected<std::size_t, std::string>(const Invoke&, const Node&)> where) {
  // The position is worked out before any item is built. The children are inserted into the target
  // before they get resource ids.
  return on_node(true, [where](const Invoke& call, ServiceContext& ctx, MenuResource& target) -> std::expected<Json, std::string> {
    auto items = call.arg<Json>("items");
    if (!items) return std::unexpected(items.error());
    auto position = where(call, *target.node);
    if (!position) return std::unexpected(position.error());
    std::vector<std::shared_ptr<Node>> made;
    auto children = items_of(ctx, *items, 1, made);
    if (!children) return std::unexpected(children.error());
    if (auto done = target.node->insert(*position, *children); !done) return std::unexpected(done.error());
    // If ids cannot be given out, every child of this call is removed from the target again,
    // including existing nodes named by rid. Failures of that removal are ignored.
    if (auto kept = keep_nodes(ctx, made); !kept) {
      for (const auto& child : *children) (void)target.node->remove(*child);
      return std::unexpected(kept.error());
    }
    return Json(nullptr);
  });
}

// The argument object itself is the root description, at depth 0, so "kind" may be left out. The
// answer carries {rid, id} but no kind.
void cmd_new(Invoke call, ServiceContext& ctx) {
  auto args = args_object(call);
  if (!args) return call.responder.reject(args.error());
  std::vector<std::shared_ptr<Node>> made;
  auto node = build_node(ctx, *args, 0, made);
  if (!node) return call.responder.reject(node.error());
  if (auto kept = keep_nodes(ctx, made); !kept) return call.responder.reject(kept.error());
  resolve_lossy(call.responder, Json{{"rid", (*node)->handle}, {"id", (*node)->id()}});
}

// The default tree comes ready-made, so its nodes are gathered by walking it rather than from
// build_node.
void cmd_create_default(Invoke call, ServiceContext& ctx) {
  auto root = menu::default_menu();
  std::vector<std::shared_ptr<Node>> made;
  give_tree_handles(root, made);
  if (auto kept = keep_nodes(ctx, made); !kept) return call.responder.reject(kept.error());
  resolve_lossy(call.responder, Json{{"rid", root->handle}, {"id", root->id()}});
}

// A menu bar can only be added when the window's single child is a GtkBox. Any other child, or
// none, is an error.
std::expected<GtkWidget*, std::string> content_box(GtkWindow* window) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  if (box == nullptr || !GTK_IS_BOX(box)) return std::unexpected(std::string("the window has no place for a menu bar"));
  return box;
}

std::expected<Json, std::string> show_as_bar(const Invoke& call, ServiceContext& ctx, MenuResource& menu) {
  auto window = target_window(call, ctx);
  if (!window) return std::unexpected(window.error());
  auto box = content_box(*window);
  if (!box) return std::unexpected(box.error());
  // One menu bar at a time, whichever menu shows it now.
  GList* children = gtk_container_get_children(GTK_CONTAINER(*box));
  for (GList* l = children; l != nullptr; l = l->next) {
    if (GTK_IS_MENU_BAR(l->data)) gtk_widget_destroy(GTK_WIDGET(l->data));
  }
  g_list_free(children);
  // `adopt` keeps the new accel group's reference only for this scope. The view receives the raw
  // pointer.
  GObjectPtr<GtkAccelGroup> accels = adopt(gtk_accel_group_new());
  // The view is stored in menu.bar, replacing any earlier bar view of this menu.
  menu.bar = std::make_shared<MenuView>(ctx, menu.node, gtk_menu_bar_new(), accels.get());
  GtkWidget* bar = menu.bar->widget();
  gtk_box_pack_start(GTK_BOX(*box), bar, FALSE, FALSE, 0);
  // Packed at the start and then moved to index 0, so the bar sits above everything else in the
  // box.
  gtk_box_reorder_child(GTK_BOX(*box), bar, 0);
  gtk_widget_show(bar);
  return Json(nullptr);
}

std::expected<Json, std::string> popup(const Invoke& call, ServiceContext& ctx, MenuResource& menu) {
  auto window = target_window(call, ctx);
  if (!window) return std::unexpected(window.error());
  auto at = call.optional_arg<Json>("at");
  if (!at) return std::unexpected(at.error());
  GtkWidget* view = GTK_WIDGET(ctx.webview());
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(*window));
  // A popup needs a web view and a mapped window with a GdkWindow. Without them the command fails
  // before anything is built.
  if (view == nullptr || gdk == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(*window))) {
    return std::unexpected(std::string("the window is not shown"));
  }
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0;
  int y = 0;
  // The position comes from "at" when it is given, otherwise from the pointer's position in the
  // window. With neither, it stays at 0, 0, the window's top-left corner.
  if (*at) {
    // Logical pixels in the page, from the web view's top left corner.
    const Json& p = **at;
    if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() || !p["y"].is_number()) {
      return std::unexpected(invalid_args(call.command, "at", "expected {x, y} with numbers, found " + describe_found(p)));
    }
    // Far outside the window is as good as its edge, and stays within an int.
    auto coordinate = [](const Json& v) { return static_cast<int>(std::clamp(v.get<double>(), -1e6, 1e6)); };
    // Translation fails when the two widgets share no common toplevel or are not realized. That
    // failure is reported as the window not being shown.
    if (!gtk_widget_translate_coordinates(view, GTK_WIDGET(*window), coordinate(p["x"]), coordinate(p["y"]), &x, &y)) {
      return std::unexpected(std::string("the window is not shown"));
    }
  } else if (pointer != nullptr) {
    // The pointer position is relative to the window's GdkWindow, the same frame the rect below
    // uses.
    gdk_window_get_device_position(gdk, pointer, &x, &y, nullptr);
  }
  // The new popup view replaces any earlier one kept in menu.popup.
  menu.popup = std::make_shared<MenuView>(ctx, menu.node, gtk_menu_new(), nullptr);
  GtkMenu* shown = GTK_MENU(menu.popup->widget());
  // Attaching ties the menu to the window, which helps GTK place and dismiss it.
  gtk_menu_attach_to_widget(shown, GTK_WIDGET(*window), nullptr);
  // GTK grabs the pointer for a popup on behalf of an input event; a call from the page has
  // none, so the popup gets one of its own.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free drops a reference to the event's window, so one is taken here to balance it.
  trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
  trigger->button.time = GDK_CURRENT_TIME;
  // The synthetic event poses as a right-button press at the current time.
  trigger->button.button = 3;
  if (pointer) gdk_event_set_device(trigger, pointer);
  // A 1 by 1 rect at the point, with both gravities north-west, puts the menu's top-left corner at
  // that point.
  GdkRectangle rect{x, y, 1, 1};
  gtk_menu_popup_at_rect(shown, gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  return Json(nullptr);
}

}  // namespace

// Registers any resource in this page's resource table and answers its id.
std::expected<ResourceTable::Id, std::string> keep_resource(ServiceContext& ctx, std::shared_ptr<Resource> resource) {
  return ctx.resources().add(std::move(resource));
}

// The node must exist as a MenuResource. With `container` set, it must also be a menu or submenu.
std::expected<std::shared_ptr<MenuResource>, std::string> menu_resource_arg(const Invoke& call, ServiceContext& ctx,
                                                                            std::string_view key, bool container) {
  auto rid = call.arg<Json>(key);
  if (!rid) return std::unexpected(rid.error());
  auto resource = menu_resource(ctx, *rid);
  if (!resource) return resource;
  if (container && !(*resource)->node->is_container()) {
    return std::unexpected("resource id " + rid->dump() + " is not a menu or submenu");
  }
  return resource;
}

Service menu_core_service() {
  // Commands meant for another desktop's application menus succeed here without doing anything.
  auto other_desktop = [](Invoke call, ServiceContext&) { call.responder.resolve(nullptr); };
  std::map<std::string_view, CommandFn> handlers{
      {"new", cmd_new},
      {"create_default", cmd_create_default},
      {"append", adder([](const Invoke&, const Node& menu) -> std::expected<std::size_t, std::string> {
         // Appending inserts at the current item count, the end of the menu.
         return menu.items().size();
       })},
      {"prepend", adder([](const Invoke&, const Node&) -> std::expected<std::size_t, std::string> { return 0; })},
      {"insert", adder([](const Invoke& call, const Node&) { return position_arg(call); })},
      {"remove", on_node(true, [](const Invoke& call, ServiceContext& ctx, MenuResource& menu) {
         auto item = menu_resource_arg(call, ctx, "item", false);
         // The lambda has no declared return type, so both returns are spelled as the same
         // std::expected.
         if (!item) return std::expected<Json, std::string>(std::unexpected(item.error()));
         return done_or(menu.node->remove(*(*item)->node));
       })},
      {"remove_at", on_node(true, [](const Invoke& call, ServiceContext&, MenuResource& menu) -> std::expected<Json, std::string> {
         auto position = position_arg(call);
         if (!position) return std::unexpected(position.error());
         auto removed = menu.node->remove_at(*position);
         if (!removed) return std::unexpected(removed.error());
         // remove_at answers with the removed node's {rid, id, kind}, taken after it has left the
         // menu.
         return node_json(**removed);
       })},
      {"items", on_node(true, [](const Invoke&, ServiceContext&, MenuResource& menu) -> std::expected<Json, std::string> {
         Json list = Json::array();
         for (const auto& item : menu.node->items()) list.push_back(node_json(*item));
         return list;
       }, false)},
      {"get", on_node(true, [](const Invoke& call, ServiceContext&, MenuResource& menu) -> std::expected<Json, std::string> {
         auto id = call.arg<std::string>("id");
         if (!id) return std::unexpected(id.error());
         auto found = menu.node->find(*id);
         // An id that find does not match gives a null answer, not an error.
         return found ? node_json(*found) : Json(nullptr);
       }, false)},
      {"popup", on_node(true, popup, false)},
      {"set_as_window_menu", on_node(true, show_as_bar, false)},
      {"set_as_app_menu", on_node(true, show_as_bar, false)},
      {"text", property(&Node::text)},
      {"set_text", on_node(false, [](const Invoke& call, ServiceContext&, MenuResource& r) -> std::expected<Json, std::string> {
         auto text = call.arg<std::string>("text");
         if (!text) return std::unexpected(text.error());
         return done_or(r.node->set_text(std::move(*text)));
       })},
      {"is_enabled", property(&Node::enabled)},
      {"set_enabled", flag_setter("enabled", &Node::set_enabled)},
      {"is_checked", property(&Node::checked)},
      {"set_checked", flag_setter("checked", &Node::set_checked)},
      {"set_accelerator", on_node(false, [](const Invoke& call, ServiceContext&, MenuResource& r) -> std::expected<Json, std::string> {
         auto accel = call.optional_arg<std::string>("accelerator");
         if (!accel) return std::unexpected(accel.error());
         // A missing or null "accelerator" is passed on as nullopt instead of failing.
         return done_or(r.node->set_accelerator(*accel ? std::optional<std::string_view>(**accel) : std::nullopt));
       })},
      {"set_icon", on_node(false, [](const Invoke& call, ServiceContext& ctx, MenuResource& r) -> std::expected<Json, std::string> {
         auto icon = call.optional_arg<Json>("icon");
         if (!icon) return std::unexpected(icon.error());
         // A missing "icon" is treated as null, so icon_of yields an empty icon pointer for
         // set_icon.
         auto pixels = icon_of(ctx, icon->value_or(Json(nullptr)));
         if (!pixels) return std::unexpected(pixels.error());
         return done_or(r.node->set_icon(*pixels));
       })},
      {"set_as_windows_menu_for_nsapp", other_desktop},
      {"set_as_help_menu_for_nsapp", other_desktop},
  };
  // command_table joins these handlers to the command names listed in commands::menu.
  return Service{"menu", "", command_table(commands::menu, handlers), {}};
}

}  // namespace shell
