/*
 * Models application menus as a tree of shared Node objects, and parses accelerator strings into
 * modifier bits plus a GDK key name. Lookup tables map each Kind and Action to its page name, and
 * each Action also carries a default text and accelerator that Node::predefined applies. Nodes
 * check, per kind, which properties they accept and return error strings instead of throwing.
 * insert validates a whole batch before linking any item, so the tree stays acyclic, each node has
 * at most one parent and depth stays within kMaxLevels. Parents own their items through
 * shared_ptr, and items point back through weak_ptr.
 */
#include "shell/services/menu_model.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <utility>

namespace shell::menu {

namespace {

// Both kind_named and name_of(Kind) scan this table linearly, so a Kind missing here would make
// name_of fall back to "item".
constexpr std::array<std::pair<Kind, std::string_view>, 7> kKinds{{
    {Kind::menu, "menu"},
    {Kind::submenu, "submenu"},
    {Kind::item, "item"},
    {Kind::check, "check"},
    {Kind::icon, "icon"},
    {Kind::separator, "separator"},
    {Kind::predefined, "predefined"},
}};

struct ActionInfo {
  Action action;
  std::string_view name;
  std::string_view text;
  std::string_view accelerator;
};

// Holds exactly one entry per Action enumerator, eleven of each, because info dereferences its
// search result without checking. Every non-empty accelerator here must parse, because
// Node::predefined dereferences the parse result.
constexpr std::array<ActionInfo, 11> kActions{{
    {Action::copy, "copy", "Copy", "Ctrl+C"},
    {Action::cut, "cut", "Cut", "Ctrl+X"},
    {Action::paste, "paste", "Paste", "Ctrl+V"},
    {Action::select_all, "selectAll", "Select All", "Ctrl+A"},
    {Action::undo, "undo", "Undo", "Ctrl+Z"},
    {Action::redo, "redo", "Redo", "Ctrl+Shift+Z"},
    {Action::minimize, "minimize", "Minimize", ""},
    {Action::maximize, "maximize", "Maximize", ""},
    {Action::fullscreen, "fullscreen", "Fullscreen", "F11"},
    {Action::close_window, "closeWindow", "Close Window", "Ctrl+W"},
    {Action::quit, "quit", "Quit", "Ctrl+Q"},
}};

// Precondition: action has an entry in kActions. The returned reference points into that static
// constexpr table, so it stays valid for the life of the program.
const ActionInfo& info(Action action) {
  return *std::find_if(kActions.begin(), kActions.end(), [&](const ActionInfo& a) { return a.action == action; });
}

// Lower-cases byte by byte, ASCII only. The cast to unsigned char keeps bytes above 127 out of
// tolower's undefined range.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Named keys, in lower case, to GDK key names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kNamedKeys{{
    {"enter", "Return"},      {"return", "Return"},     {"space", "space"},       {"tab", "Tab"},
    {"escape", "Escape"},     {"esc", "Escape"},        {"backspace", "BackSpace"}, {"delete", "Delete"},
    {"insert", "Insert"},     {"home", "Home"},         {"end", "End"},           {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"}, {"up", "Up"},            {"down", "Down"},         {"left", "Left"},
    {"right", "Right"},       {"arrowup", "Up"},        {"arrowdown", "Down"},    {"arrowleft", "Left"},
    {"arrowright", "Right"},  {"plus", "plus"},         {"minus", "minus"},       {"-", "minus"},
    {"=", "equal"},           {",", "comma"},           {".", "period"},          {"/", "slash"},
    {";", "semicolon"},       {"'", "apostrophe"},      {"[", "bracketleft"},     {"]", "bracketright"},
    {"\\", "backslash"},      {"`", "grave"},           {"*", "asterisk"},        {"del", "Delete"},
}};

// Matches without regard to case. A single letter or digit comes back lower-cased ("S" becomes
// "s"). A name in kNamedKeys gives its GDK name. An "f" followed by one or two digits gives "F1"
// to "F24". "f0", "f25", "f100" and any other multi-character name not in the table all return
// nullopt.
std::optional<std::string> key_name(std::string_view part) {
  const std::string low = lower(part);
  if (low.size() == 1 && std::isalnum(static_cast<unsigned char>(low[0]))) return low;
  for (const auto& [name, gdk] : kNamedKeys) {
    if (name == low) return std::string(gdk);
  }
  if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f' &&
      std::all_of(low.begin() + 1, low.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // At most two digits reach stoi here, so it cannot overflow or throw.
    const int n = std::stoi(low.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

// Returns the Accelerator::Modifier bit for a modifier word, ignoring case. parse_accelerator also
// uses it to reject a modifier given in the key position.
std::optional<unsigned> modifier_named(std::string_view part) {
  const std::string low = lower(part);
  if (low == "ctrl" || low == "control" || low == "cmdorctrl" || low == "commandorcontrol") return Accelerator::ctrl;
  if (low == "shift") return Accelerator::shift;
  if (low == "alt" || low == "option") return Accelerator::alt;
  if (low == "super" || low == "cmd" || low == "command" || low == "meta") return Accelerator::super;
  return std::nullopt;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The trailing return covers values outside the listed cases, which a switch over an enum class
// does not exclude.
std::string article_name(Kind kind) {
  switch (kind) {
    case Kind::menu: return "a menu";
    case Kind::submenu: return "a submenu";
    case Kind::item: return "an item";
    case Kind::check: return "a check item";
    case Kind::icon: return "an icon item";
    case Kind::separator: return "a separator";
    case Kind::predefined: return "a predefined item";
  }
  return "an item";
}

// The counter is process-wide and atomic, so generated ids stay distinct even if nodes are made on
// several threads. It starts at 1 and is never reset.
std::string generated_id() {
  static std::atomic<std::uint64_t> next{1};
  return "tessaflow-menu-" + std::to_string(next++);
}

}  // namespace

// The match is exact and case-sensitive, so "Submenu" is not accepted.
std::optional<Kind> kind_named(std::string_view name) {
  for (const auto& [kind, text] : kKinds) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

std::string_view name_of(Kind kind) {
  for (const auto& [k, text] : kKinds) {
    if (k == kind) return text;
  }
  return "item";
}

// The match is case-sensitive: "selectAll" is found, "selectall" is not.
std::optional<Action> action_named(std::string_view name) {
  for (const auto& a : kActions) {
    if (a.name == name) return a.action;
  }
  return std::nullopt;
}

std::string_view name_of(Action action) { return info(action).name; }
std::string_view default_text(Action action) { return info(action).text; }
std::string_view default_accelerator(Action action) { return info(action).accelerator; }

// Splits the text on "+", parses every part but the last as a distinct modifier and parses the
// last part as the key. For "CmdOrCtrl+Shift+S" the parts are "CmdOrCtrl", "Shift" and "S", which
// give modifiers ctrl|shift (3) and key "s". The text as written is kept in out.text.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return std::unexpected("invalid accelerator " + quoted(text) + ": " + std::string(why));
  };
  Accelerator out;
  out.text = std::string(text);
  std::vector<std::string_view> parts;
  // "Ctrl++" and "Ctrl+Plus" both name the plus key: a "+" right after a separator is the key.
  std::size_t start = 0;
  // A "+" ends a part only when that part is non-empty. For "Ctrl++", the first "+" at index 4
  // closes "Ctrl" and sets start to 5. The second "+" at index 5 equals start, so it stays in the
  // final part "+". The i == text.size() test runs first, so text[i] is never read past the end.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || (text[i] == '+' && i > start)) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // Empty text yields one empty part, and "Ctrl+" yields "Ctrl" followed by an empty part, so both
  // fail here.
  if (text.empty() || parts.empty() || parts.back().empty()) return fail("no key");
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto modifier = modifier_named(parts[i]);
    if (!modifier) return fail("unknown modifier " + quoted(parts[i]));
    // Synonyms share a bit, so "Ctrl+Control+S" fails as a repeated modifier.
    if (out.modifiers & *modifier) return fail("modifier " + quoted(parts[i]) + " given twice");
    out.modifiers |= *modifier;
  }
  const std::string_view last = parts.back();
  // Catches input such as "Ctrl+Shift", whose last part would otherwise be looked up as a key and
  // reported as unknown.
  if (modifier_named(last)) return fail("no key after the modifiers");
  // A lone "+" key maps to GDK's "plus", the same result that "Plus" gives through kNamedKeys.
  auto key = last == "+" ? std::optional<std::string>("plus") : key_name(last);
  if (!key) return fail("unknown key " + quoted(last));
  out.key = std::move(*key);
  return out;
}

// The id is moved in only when it is non-empty; an empty id is replaced by generated_id().
Node::Node(Kind kind, std::string id) : kind_(kind), id_(id.empty() ? generated_id() : std::move(id)) {}

// Sets the fields directly rather than through the setters. Dereferencing the parse result relies
// on every default accelerator in kActions being valid.
std::shared_ptr<Node> Node::predefined(Action action, std::string id) {
  auto node = std::make_shared<Node>(Kind::predefined, std::move(id));
  node->action_ = action;
  node->text_ = std::string(default_text(action));
  if (!default_accelerator(action).empty()) node->accelerator_ = *parse_accelerator(default_accelerator(action));
  return node;
}

// Capitalises the article, so a check node yields "A check item has no checked state".
// article_name never returns an empty string, so text[0] always exists.
std::string Node::refusal(std::string_view property) const {
  std::string text = article_name(kind_);
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text + " has no " + std::string(property);
}

std::expected<std::string, std::string> Node::text() const {
  // Submenus keep their text as a label; only menu nodes and separators refuse it.
  if (kind_ == Kind::menu || kind_ == Kind::separator) return std::unexpected(refusal("text"));
  return text_;
}

std::expected<void, std::string> Node::set_text(std::string text) {
  if (kind_ == Kind::menu || kind_ == Kind::separator) return std::unexpected(refusal("text"));
  text_ = std::move(text);
  return {};
}

std::expected<bool, std::string> Node::enabled() const {
  if (kind_ == Kind::menu || kind_ == Kind::separator) return std::unexpected(refusal("enabled state"));
  return enabled_;
}

std::expected<void, std::string> Node::set_enabled(bool enabled) {
  if (kind_ == Kind::menu || kind_ == Kind::separator) return std::unexpected(refusal("enabled state"));
  enabled_ = enabled;
  return {};
}

std::expected<bool, std::string> Node::checked() const {
  // Only check items carry a checked state; predefined and plain items refuse it.
  if (kind_ != Kind::check) return std::unexpected(refusal("checked state"));
  return checked_;
}

std::expected<void, std::string> Node::set_checked(bool checked) {
  if (kind_ != Kind::check) return std::unexpected(refusal("checked state"));
  checked_ = checked;
  return {};
}

std::expected<void, std::string> Node::set_accelerator(std::optional<std::string_view> text) {
  // Containers and separators refuse an accelerator. A failed parse leaves the current accelerator
  // unchanged, and nullopt clears it.
  if (is_container() || kind_ == Kind::separator) return std::unexpected(refusal("accelerator"));
  if (!text) {
    accelerator_.reset();
    return {};
  }
  auto parsed = parse_accelerator(*text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  accelerator_ = std::move(*parsed);
  return {};
}

std::expected<void, std::string> Node::set_icon(std::shared_ptr<const Icon> icon) {
  if (kind_ != Kind::icon) return std::unexpected(refusal("icon"));
  icon_ = std::move(icon);
  return {};
}

// Validates every entry before changing anything, then links them all, so a failing call leaves
// this node and the items as they were. Entries must be non-null, because each one is
// dereferenced. Parent links come from weak_from_this, so this node must be owned by a shared_ptr
// for its items to see it as their parent.
std::expected<void, std::string> Node::insert(std::size_t position, const std::vector<std::shared_ptr<Node>>& items) {
  if (!is_container()) return std::unexpected(refusal("items"));
  if (position > items_.size()) {
    return std::unexpected("position " + std::to_string(position) + " is past the end of the menu, which has " +
                           std::to_string(items_.size()) + " items");
  }
  // The root has above 1, and a submenu directly in the root has above 2. The depth check adds the
  // incoming subtree's height: a plain item (height 1) placed in the root gives 2, well within
  // kMaxLevels of 16.
  std::size_t above = 1;  // levels from the root down to this node
  for (auto up = parent(); up; up = up->parent()) ++above;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Node& item = *items[i];
    if (item.kind_ == Kind::menu) {
      return std::unexpected("menu " + quoted(item.id_) + " cannot be an item of another menu: use a submenu");
    }
    // This is true when the item is this node or one of its ancestors, in which case linking it
    // would close a cycle.
    if (item.holds(*this)) return std::unexpected("submenu " + quoted(item.id_) + " cannot hold itself");
    // Compares only against earlier entries of the same call, which catches a node listed twice
    // before any entry is linked.
    const bool twice = std::any_of(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i),
                                   [&](const auto& n) { return n.get() == &item; });
    if (auto owner = item.parent(); owner.get() == this || twice) {
      return std::unexpected("item " + quoted(item.id_) + " is already in this menu");
    } else if (owner) {
      return std::unexpected("item " + quoted(item.id_) + " is already in menu " + quoted(owner->id_) +
                             ": remove it there first");
    }
    // For example, when above is 15 and the item is a submenu of plain items (height 2), the total
    // of 17 exceeds 16 and the insert fails.
    if (above + item.height() > kMaxLevels) {
      return std::unexpected("menus nest at most " + std::to_string(kMaxLevels) + " levels deep");
    }
  }
  // Links are made only after the loop, which is what makes the call all-or-none.
  for (const auto& item : items) item->parent_ = weak_from_this();
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), items.begin(), items.end());
  return {};
}

std::expected<void, std::string> Node::append(const std::vector<std::shared_ptr<Node>>& items) {
  return insert(items_.size(), items);
}

std::expected<void, std::string> Node::prepend(const std::vector<std::shared_ptr<Node>>& items) {
  return insert(0, items);
}

// Matches by identity, not by id, and clears the item's parent so it can be inserted elsewhere.
std::expected<void, std::string> Node::remove(const Node& item) {
  if (!is_container()) return std::unexpected(refusal("items"));
  auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& n) { return n.get() == &item; });
  if (it == items_.end()) return std::unexpected("item " + quoted(item.id_) + " is not in this menu");
  (*it)->parent_.reset();
  items_.erase(it);
  return {};
}

// Returns the removed node so the caller can keep it alive. position must be below the item count.
std::expected<std::shared_ptr<Node>, std::string> Node::remove_at(std::size_t position) {
  if (!is_container()) return std::unexpected(refusal("items"));
  if (position >= items_.size()) {
    return std::unexpected("position " + std::to_string(position) + " is past the end of the menu, which has " +
                           std::to_string(items_.size()) + " items");
  }
  auto removed = items_[position];
  removed->parent_.reset();
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
  return removed;
}

// Searches in pre-order: an item is compared before its own items, and this node's own id is never
// compared. Recursion depth is bounded by kMaxLevels.
std::shared_ptr<Node> Node::find(std::string_view id) const {
  for (const auto& item : items_) {
    if (item->id_ == id) return item;
    if (auto below = item->find(id)) return below;
  }
  return nullptr;
}

// A leaf has height 1; the root built by default_menu, which holds submenus of items, has height
// 3.
std::size_t Node::height() const {
  std::size_t below = 0;
  for (const auto& item : items_) below = std::max(below, item->height());
  return below + 1;
}

bool Node::holds(const Node& other) const {
  if (this == &other) return true;
  return std::any_of(items_.begin(), items_.end(), [&](const auto& n) { return n->holds(other); });
}

// The (void) casts drop results that cannot be errors here: every node is fresh and has no parent,
// submenus accept text, and the tree is only three levels deep.
std::shared_ptr<Node> default_menu() {
  auto submenu = [](std::string text, std::initializer_list<std::optional<Action>> actions) {
    auto node = std::make_shared<Node>(Kind::submenu, "");
    (void)node->set_text(std::move(text));
    std::vector<std::shared_ptr<Node>> items;
    for (const auto& action : actions) {
      // A nullopt in the list becomes a separator, so each submenu can be written as a list of
      // actions with dividers.
      items.push_back(action ? Node::predefined(*action, "") : std::make_shared<Node>(Kind::separator, ""));
    }
    (void)node->append(items);
    return node;
  };
  auto root = std::make_shared<Node>(Kind::menu, "");
  (void)root->append({
      submenu("File", {Action::close_window, std::nullopt, Action::quit}),
      submenu("Edit", {Action::undo, Action::redo, std::nullopt, Action::cut, Action::copy, Action::paste,
                       std::nullopt, Action::select_all}),
      submenu("View", {Action::fullscreen}),
      submenu("Window", {Action::minimize, Action::maximize}),
  });
  return root;
}

}  // namespace shell::menu
