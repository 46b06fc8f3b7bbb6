/*
 * Tests the menu tree model, in which Node objects of each Kind are shared through std::shared_ptr
 * and record the menu they stand in as their parent. Append, prepend and insert place children at
 * a position, and remove and remove_at take them out again. A refused change returns an error text
 * and leaves the child list as it was. Other tests cover which kinds carry text, state,
 * accelerator or icon, the accelerator parser, the nesting bound checked from either direction,
 * depth-first find and the default menu.
 */
#include "shell/services/menu_model.h"

#include <gtest/gtest.h>

namespace {

using shell::menu::Accelerator;
using shell::menu::Action;
using shell::menu::Kind;
using shell::menu::Node;

// An empty id asks the node to generate one, and the first test shows generated ids differ.
std::shared_ptr<Node> make(Kind kind, std::string id = "") { return std::make_shared<Node>(kind, std::move(id)); }

// Lists only the direct children's ids, in order, so menus can be compared before and after a
// change.
std::vector<std::string> ids(const Node& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items()) out.push_back(item->id());
  return out;
}

TEST(MenuModel, GivenIdsAreKeptAndMissingOnesAreGeneratedUnique) {
  EXPECT_EQ(make(Kind::item, "save")->id(), "save");
  auto a = make(Kind::item);
  auto b = make(Kind::check);
  EXPECT_FALSE(a->id().empty());
  EXPECT_NE(a->id(), b->id());
  // Predefined nodes take their text and accelerator from the action, so an empty id still yields
  // the text "Copy".
  EXPECT_EQ(Node::predefined(Action::copy, "")->text().value(), "Copy");
  EXPECT_EQ(Node::predefined(Action::quit, "q")->accelerator()->text, "Ctrl+Q");
}

TEST(MenuModel, InsertPlacesItemsAndRemoveTakesThemOut) {
  auto menu = make(Kind::menu, "m");
  auto a = make(Kind::item, "a"), b = make(Kind::item, "b"), c = make(Kind::separator, "c"), d = make(Kind::check, "d");
  ASSERT_TRUE(menu->append({a, b}));
  ASSERT_TRUE(menu->prepend({c}));
  ASSERT_TRUE(menu->insert(2, {d}));
  // append gives a,b; prepend puts c first, giving c,a,b; insert at 2 puts d before b, giving
  // c,a,d,b.
  EXPECT_EQ(ids(*menu), (std::vector<std::string>{"c", "a", "d", "b"}));
  ASSERT_TRUE(menu->remove(*a));
  EXPECT_EQ(ids(*menu), (std::vector<std::string>{"c", "d", "b"}));
  auto removed = menu->remove_at(2);
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)->id(), "b");
  EXPECT_EQ(ids(*menu), (std::vector<std::string>{"c", "d"}));
  // at the end is a place, past it is not
  EXPECT_TRUE(menu->insert(2, {b}));
  EXPECT_EQ(menu->insert(4, {a}).error(), "position 4 is past the end of the menu, which has 3 items");
  EXPECT_EQ(menu->remove_at(3).error(), "position 3 is past the end of the menu, which has 3 items");
  EXPECT_EQ(menu->remove(*a).error(), "item \"a\" is not in this menu");
}

TEST(MenuModel, RefusedInsertionsChangeNothing) {
  auto menu = make(Kind::menu, "m");
  auto sub = make(Kind::submenu, "s");
  auto inner = make(Kind::submenu, "inner");
  auto a = make(Kind::item, "a");
  ASSERT_TRUE(menu->append({sub}));
  ASSERT_TRUE(sub->append({inner}));
  // Several rows carry the valid item a before the bad one. The check on before shows that a
  // refusal later in the list does not leave a earlier one added.
  const struct {
    const char* what;
    std::shared_ptr<Node> target;
    std::vector<std::shared_ptr<Node>> items;
    std::string error;
  } rows[] = {
      {"a menu is no item", menu, {a, make(Kind::menu, "other")}, "menu \"other\" cannot be an item of another menu: use a submenu"},
      {"a submenu in itself", sub, {a, sub}, "submenu \"s\" cannot hold itself"},
      {"a submenu inside what it holds", inner, {sub}, "submenu \"s\" cannot hold itself"},
      {"an item twice in one call", menu, {a, a}, "item \"a\" is already in this menu"},
      {"an item already there", menu, {sub}, "item \"s\" is already in this menu"},
      {"items into an item", a, {make(Kind::item)}, "An item has no items"},
  };
  for (const auto& row : rows) {
    const auto before = ids(*row.target);
    auto done = row.target->append(row.items);
    ASSERT_FALSE(done) << row.what;
    EXPECT_EQ(done.error(), row.error) << row.what;
    EXPECT_EQ(ids(*row.target), before) << row.what;
  }
  // An item stands in one menu at a time; taken out, it may go elsewhere.
  auto other = make(Kind::menu, "other");
  EXPECT_EQ(other->append({sub}).error(), "item \"s\" is already in menu \"m\": remove it there first");
  ASSERT_TRUE(menu->remove(*sub));
  EXPECT_EQ(sub->parent(), nullptr);
  EXPECT_TRUE(other->append({sub}));
  EXPECT_EQ(sub->parent(), other);
}

TEST(MenuModel, TreesGrowOnlySoDeep) {
  // A chain of submenus built bottom up and top down meets the same bound.
  auto root = make(Kind::menu);
  auto last = root;
  // root is level 1, and the loop adds submenus for levels 2 to kMaxLevels-1. The item then fills
  // level kMaxLevels, while deep would put its item one level below that.
  for (std::size_t level = 2; level < shell::menu::kMaxLevels; ++level) {
    auto sub = make(Kind::submenu);
    ASSERT_TRUE(last->append({sub})) << level;
    last = sub;
  }
  EXPECT_TRUE(last->append({make(Kind::item)})) << "the last level";
  auto deep = make(Kind::submenu);
  ASSERT_TRUE(deep->append({make(Kind::item)}));
  EXPECT_EQ(last->append({deep}).error(), "menus nest at most 16 levels deep");
  auto top = make(Kind::menu);
  auto chain = make(Kind::submenu);
  ASSERT_TRUE(chain->append({make(Kind::item)}));
  // chain starts as a submenu with an item, two levels. The loop wraps it kMaxLevels-3 more times,
  // giving kMaxLevels-1 levels, and top adds the last one.
  for (std::size_t level = 3; level < shell::menu::kMaxLevels; ++level) {
    auto sub = make(Kind::submenu);
    ASSERT_TRUE(sub->append({chain})) << level;
    chain = sub;
  }
  ASSERT_TRUE(top->append({chain})) << "sixteen levels";
  auto higher = make(Kind::submenu);
  // chain must leave top before higher can take it, since a node stands in one menu at a time.
  ASSERT_TRUE(top->remove(*chain));
  ASSERT_TRUE(higher->append({chain}));
  EXPECT_EQ(top->append({higher}).error(), "menus nest at most 16 levels deep");
}

TEST(MenuModel, FindSearchesDepthFirst) {
  auto menu = make(Kind::menu);
  auto sub = make(Kind::submenu, "file");
  auto deep = make(Kind::item, "open");
  ASSERT_TRUE(sub->append({deep}));
  ASSERT_TRUE(menu->append({sub, make(Kind::item, "later")}));
  // find reaches into submenus, and it returns submenus themselves when their id matches. holds
  // looks only downward, so a child does not hold its ancestor.
  EXPECT_EQ(menu->find("open"), deep);
  EXPECT_EQ(menu->find("file"), sub);
  EXPECT_EQ(menu->find("later")->id(), "later");
  EXPECT_EQ(menu->find("missing"), nullptr);
  EXPECT_TRUE(menu->holds(*deep));
  EXPECT_FALSE(deep->holds(*menu));
}

TEST(MenuModel, StatesBelongToTheKindsThatHaveThem) {
  auto check = make(Kind::check);
  // A new check item starts unchecked and enabled, and setting one state leaves the other alone.
  EXPECT_EQ(check->checked().value(), false);
  ASSERT_TRUE(check->set_checked(true));
  EXPECT_EQ(check->checked().value(), true);
  ASSERT_TRUE(check->set_enabled(false));
  EXPECT_EQ(check->enabled().value(), false);

  auto item = make(Kind::item);
  EXPECT_EQ(item->enabled().value(), true);
  // Each refusal names the kind with its article, "An item" or "A separator", followed by the
  // missing property.
  EXPECT_EQ(item->set_checked(true).error(), "An item has no checked state");
  EXPECT_EQ(item->checked().error(), "An item has no checked state");
  EXPECT_EQ(make(Kind::separator)->set_enabled(false).error(), "A separator has no enabled state");
  EXPECT_EQ(make(Kind::menu)->set_text("x").error(), "A menu has no text");
  EXPECT_EQ(make(Kind::separator)->text().error(), "A separator has no text");
  EXPECT_EQ(make(Kind::submenu)->set_accelerator("Ctrl+S").error(), "A submenu has no accelerator");
  EXPECT_EQ(item->set_icon(nullptr).error(), "An item has no icon");
  EXPECT_TRUE(make(Kind::icon)->set_icon(nullptr));
}

TEST(MenuModel, AcceleratorsParseOrSayWhyNot) {
  using M = Accelerator::Modifier;
  const struct {
    const char* text;
    unsigned modifiers;
    const char* key;
  } good[] = {
      {"CmdOrCtrl+Shift+S", M::ctrl | M::shift, "s"},
      {"ctrl+alt+DELETE", M::ctrl | M::alt, "Delete"},
      {"Super+F12", M::super, "F12"},
      {"F1", 0, "F1"},
      {"Ctrl++", M::ctrl, "plus"},
      {"Ctrl+Plus", M::ctrl, "plus"},
      {"Alt+PageDown", M::alt, "Page_Down"},
      {"Shift+/", M::shift, "slash"},
      {"Ctrl+7", M::ctrl, "7"},
  };
  for (const auto& row : good) {
    // Modifier names are matched without regard to case, and CmdOrCtrl counts as ctrl. Key names
    // are normalized: letters to lowercase and symbols to names such as plus, slash and Page_Down.
    // text keeps the input exactly as given.
    auto parsed = shell::menu::parse_accelerator(row.text);
    ASSERT_TRUE(parsed) << row.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, row.modifiers) << row.text;
    EXPECT_EQ(parsed->key, row.key) << row.text;
    EXPECT_EQ(parsed->text, row.text);
  }
  // Each message quotes the whole input and then gives the reason. An empty text or a trailing "+"
  // means no key, while a text of only known modifiers means no key after the modifiers.
  const std::pair<const char*, const char*> bad[] = {
      {"", "invalid accelerator \"\": no key"},
      {"Ctrl+", "invalid accelerator \"Ctrl+\": no key"},
      {"Ctrl+Shift", "invalid accelerator \"Ctrl+Shift\": no key after the modifiers"},
      {"Hyper+S", "invalid accelerator \"Hyper+S\": unknown modifier \"Hyper\""},
      {"Ctrl+Ctrl+S", "invalid accelerator \"Ctrl+Ctrl+S\": modifier \"Ctrl\" given twice"},
      {"Ctrl+Foo", "invalid accelerator \"Ctrl+Foo\": unknown key \"Foo\""},
      {"F25", "invalid accelerator \"F25\": unknown key \"F25\""},
  };
  for (const auto& [text, error] : bad) EXPECT_EQ(shell::menu::parse_accelerator(text).error(), error);

  auto item = make(Kind::item);
  ASSERT_TRUE(item->set_accelerator("Ctrl+S"));
  EXPECT_FALSE(item->set_accelerator("Ctrl+Foo"));
  EXPECT_EQ(item->accelerator()->text, "Ctrl+S") << "a refused accelerator leaves the old one";
  // Passing nullopt clears the accelerator rather than failing.
  ASSERT_TRUE(item->set_accelerator(std::nullopt));
  EXPECT_FALSE(item->accelerator());
}

TEST(MenuModel, DefaultMenuHasTheUsualSubmenus) {
  auto menu = shell::menu::default_menu();
  std::vector<std::string> texts;
  for (const auto& sub : menu->items()) {
    EXPECT_EQ(sub->kind(), Kind::submenu);
    texts.push_back(sub->text().value());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"File", "Edit", "View", "Window"}));
  // The first submenu, File, ends with the quit action.
  EXPECT_EQ(menu->items()[0]->items().back()->action(), Action::quit);
}

}  // namespace
