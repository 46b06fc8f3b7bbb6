// The page's menus as data: menus, submenus and items with their ids, texts, states and
// accelerators, in a tree. No GTK here; shell/services/core_menu.cpp shows it in widgets.
// Main thread only (the services that use it run there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::menu {

enum class Kind { menu, submenu, item, check, icon, separator, predefined };

// The name a page uses for a kind ("menu", "submenu", "item", "check", "icon", "separator",
// "predefined") and back.
std::optional<Kind> kind_named(std::string_view name);
std::string_view name_of(Kind kind);

// What a predefined item does when activated, besides telling the page.
enum class Action { copy, cut, paste, select_all, undo, redo, minimize, maximize, fullscreen, close_window, quit };

// Page names: "copy", "cut", "paste", "selectAll", "undo", "redo", "minimize", "maximize",
// "fullscreen", "closeWindow", "quit".
std::optional<Action> action_named(std::string_view name);
std::string_view name_of(Action action);
// The text and accelerator an action's item has unless the page gives others.
std::string_view default_text(Action action);
std::string_view default_accelerator(Action action);  // may be empty

// A key combination such as "CmdOrCtrl+Shift+S". `key` is a GDK key name ("s", "F5",
// "Page_Up"), ready for gdk_keyval_from_name.
struct Accelerator {
  enum Modifier : unsigned { ctrl = 1, shift = 2, alt = 4, super = 8 };
  unsigned modifiers = 0;
  std::string key;
  std::string text;  // as the page wrote it
  bool operator==(const Accelerator&) const = default;
};

// Modifiers (any case) "Ctrl"/"Control"/"CmdOrCtrl"/"CommandOrControl", "Shift",
// "Alt"/"Option", "Super"/"Cmd"/"Command"/"Meta", joined by "+" to one key: a letter, digit or
// punctuation character, "F1" to "F24", or a named key (Enter, Space, Tab, Escape, Backspace,
// Delete, Insert, Home, End, PageUp, PageDown, Up, Down, Left, Right, Plus, Minus).
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// 8-bit RGBA pixels, row after row.
struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// How many levels a menu tree may have, the root and its items counting as two: widgets and
// searches walk the tree recursively.
inline constexpr std::size_t kMaxLevels = 16;

// A node stands in at most one menu, so a tree is a tree: what is shown is as large as what
// was made.
class Node : public std::enable_shared_from_this<Node> {
 public:
  // An empty `id` gets a generated one, unique among generated ids.
  Node(Kind kind, std::string id);
  // A predefined item with the action's default text and accelerator.
  static std::shared_ptr<Node> predefined(Action action, std::string id);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& id() const { return id_; }
  [[nodiscard]] bool is_container() const { return kind_ == Kind::menu || kind_ == Kind::submenu; }
  [[nodiscard]] std::optional<Action> action() const { return action_; }

  // Each setter fails, changing nothing, when the node's kind has no such property.
  [[nodiscard]] std::expected<std::string, std::string> text() const;
  std::expected<void, std::string> set_text(std::string text);
  [[nodiscard]] std::expected<bool, std::string> enabled() const;
  std::expected<void, std::string> set_enabled(bool enabled);
  [[nodiscard]] std::expected<bool, std::string> checked() const;
  std::expected<void, std::string> set_checked(bool checked);
  [[nodiscard]] const std::optional<Accelerator>& accelerator() const { return accelerator_; }
  // Null removes the accelerator.
  std::expected<void, std::string> set_accelerator(std::optional<std::string_view> text);
  [[nodiscard]] const std::shared_ptr<const Icon>& icon() const { return icon_; }
  std::expected<void, std::string> set_icon(std::shared_ptr<const Icon> icon);

  // The items of a menu or submenu, in order.
  [[nodiscard]] const std::vector<std::shared_ptr<Node>>& items() const { return items_; }
  // Puts `items` at `position` (0 to the number of items), all or none. Fails for a node that
  // holds no items, for a menu among the items (menus nest as submenus), for an item already
  // in a menu or listed twice, for a submenu that would come to hold itself and for a tree
  // that would grow past kMaxLevels.
  std::expected<void, std::string> insert(std::size_t position, const std::vector<std::shared_ptr<Node>>& items);
  std::expected<void, std::string> append(const std::vector<std::shared_ptr<Node>>& items);
  std::expected<void, std::string> prepend(const std::vector<std::shared_ptr<Node>>& items);
  // Takes `item` out of this menu; fails when it is not one of its items.
  std::expected<void, std::string> remove(const Node& item);
  std::expected<std::shared_ptr<Node>, std::string> remove_at(std::size_t position);
  // The first node with `id` among the items, depth first, or null.
  [[nodiscard]] std::shared_ptr<Node> find(std::string_view id) const;
  // Whether `other` is this node or lies anywhere below it.
  [[nodiscard]] bool holds(const Node& other) const;
  // The menu this node is an item of, or null.
  [[nodiscard]] std::shared_ptr<Node> parent() const { return parent_.lock(); }

  // The number the page knows this node by (a resource id), 0 until it has one.
  std::uint64_t handle = 0;

 private:
  [[nodiscard]] std::string refusal(std::string_view property) const;
  // Levels from this node down: 1 for an item, 2 for a menu of items.
  [[nodiscard]] std::size_t height() const;

  Kind kind_;
  std::string id_;
  std::string text_;
  bool enabled_ = true;
  bool checked_ = false;
  std::optional<Action> action_;
  std::optional<Accelerator> accelerator_;
  std::shared_ptr<const Icon> icon_;
  std::vector<std::shared_ptr<Node>> items_;
  std::weak_ptr<Node> parent_;
};

// A menu bar's usual contents for this desktop: File (Close Window, Quit), Edit (Undo, Redo,
// Cut, Copy, Paste, Select All), View (Fullscreen) and Window (Minimize, Maximize).
std::shared_ptr<Node> default_menu();

}  // namespace shell::menu
