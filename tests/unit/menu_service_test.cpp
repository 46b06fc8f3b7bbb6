// The menu and tray commands as the page calls them, without a display.
#include <cstdlib>
#include <filesystem>

#include <glib.h>
#include <gtest/gtest.h>

#include "shell/services/command_lists.h"
#include "shell/services/core.h"
#include "tests/unit/service_fakes.h"

namespace {

using shell::Json;
using testing_support::Answer;
using testing_support::FakeContext;

// Each test gets fresh services from core_services and a fake context. The menu and tray helpers
// find a service by name and pass it the command with the JSON arguments.
class MenuCommands : public ::testing::Test {
 protected:
  // Throws if no service has the name. The returned reference points into services and lives as
  // long as the fixture.
  const shell::Service& service(std::string_view name) {
    for (const auto& s : services) {
      if (s.name == name) return s;
    }
    throw std::runtime_error("no service");
  }
  Answer menu(const std::string& command, Json args) {
    return testing_support::call(service("menu"), ctx, command, std::move(args));
  }
  Answer tray(const std::string& command, Json args) {
    return testing_support::call(service("tray"), ctx, command, std::move(args));
  }
  std::vector<shell::Service> services = shell::core_services();
  FakeContext ctx;
};

TEST_F(MenuCommands, NoMenuOrTrayCommandIsUnsupported) {
  for (auto [name, list] : {std::pair{"menu", std::span<const std::string_view>(shell::commands::menu)},
                            std::pair{"tray", std::span<const std::string_view>(shell::commands::tray)}}) {
    for (auto command : list) {
      Answer answer = testing_support::call(service(name), ctx, std::string(command), Json::object());
      // An empty argument object may make a command fail for a missing argument, but never with a
      // "not supported" answer.
      if (!answer.ok()) {
        EXPECT_EQ(answer.error().find("not supported"), std::string::npos) << name << "|" << command;
      }
    }
  }
  for (auto command : {"set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"}) {
    // These commands answer null even for rid 99, which nothing in this test created.
    EXPECT_EQ(menu(command, {{"rid", 99}}).json(), nullptr) << command;
  }
  for (auto command : {"set_icon_as_template", "set_icon_with_as_template"}) {
    EXPECT_EQ(tray(command, {{"rid", 99}, {"asTemplate", true}}).json(), nullptr) << command;
  }
}

TEST_F(MenuCommands, ATreeBuiltInOneCallIsReadAndChangedByNumber) {
  // One call builds the whole tree from nested descriptions. Each description gives a kind plus
  // optional id, text, accelerator, checked or action, and children under "items".
  Json made = menu("new", {{"kind", "menu"},
                           {"id", "main"},
                           {"items",
                            {{{"kind", "submenu"}, {"id", "file"}, {"text", "File"},
                              {"items", {{{"kind", "item"}, {"id", "open"}, {"text", "Open"}, {"accelerator", "Ctrl+O"}},
                                         {{"kind", "separator"}},
                                         {{"kind", "check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}}}}},
                             {{"kind", "predefined"}, {"action", "quit"}, {"id", "quit"}}}}})
                  .json();
  ASSERT_TRUE(made.contains("rid")) << made;
  EXPECT_EQ(made["id"], "main");
  // items describes only the direct children, each with its own rid, so nested nodes can then be
  // reached by number.
  const Json top = menu("items", {{"rid", made["rid"]}}).json();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0]["id"], "file");
  EXPECT_EQ(top[0]["kind"], "submenu");
  EXPECT_EQ(top[1]["kind"], "predefined");
  // The predefined quit entry was given no text, yet it reports "Quit" from its action.
  EXPECT_EQ(menu("text", {{"rid", top[1]["rid"]}}).json(), "Quit");

  // get searches the tree below the given menu by id and returns the found node's description with
  // its rid. An unknown id answers null, not an error.
  const Json wrap = menu("get", {{"rid", made["rid"]}, {"id", "wrap"}}).json();
  ASSERT_EQ(wrap["kind"], "check");
  EXPECT_EQ(menu("is_checked", {{"rid", wrap["rid"]}}).json(), true);
  EXPECT_EQ(menu("set_checked", {{"rid", wrap["rid"]}, {"checked", false}}).json(), nullptr);
  EXPECT_EQ(menu("is_checked", {{"rid", wrap["rid"]}}).json(), false);
  EXPECT_EQ(menu("set_enabled", {{"rid", wrap["rid"]}, {"enabled", false}}).json(), nullptr);
  EXPECT_EQ(menu("is_enabled", {{"rid", wrap["rid"]}}).json(), false);
  EXPECT_EQ(menu("set_text", {{"rid", wrap["rid"]}, {"text", "Wrap lines"}}).json(), nullptr);
  EXPECT_EQ(menu("text", {{"rid", wrap["rid"]}}).json(), "Wrap lines");
  EXPECT_EQ(menu("get", {{"rid", made["rid"]}, {"id", "nothing"}}).json(), nullptr);

  // An item made on its own joins by number, in the place asked for.
  const Json extra = menu("new", {{"kind", "item"}, {"id", "extra"}, {"text", "Extra"}}).json();
  // "items" may be a bare rid of a node made on its own. Position 1 puts it after "open".
  EXPECT_EQ(menu("insert", {{"rid", top[0]["rid"]}, {"items", extra["rid"]}, {"position", 1}}).json(), nullptr);
  Json file = menu("items", {{"rid", top[0]["rid"]}}).json();
  EXPECT_EQ(file[1]["id"], "extra");
  EXPECT_EQ(menu("remove", {{"rid", top[0]["rid"]}, {"item", extra["rid"]}}).json(), nullptr);
  // remove_at answers with the removed node's description, and file keeps the separator and
  // "wrap".
  const Json removed = menu("remove_at", {{"rid", top[0]["rid"]}, {"position", 0}}).json();
  EXPECT_EQ(removed["id"], "open");
  file = menu("items", {{"rid", top[0]["rid"]}}).json();
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0]["kind"], "separator");

  // Four children, matching the four submenus of default_menu.
  const Json fresh = menu("create_default", Json::object()).json();
  EXPECT_EQ(menu("items", {{"rid", fresh["rid"]}}).json().size(), 4u);
}

TEST_F(MenuCommands, BadCallsAreRefusedWithTheReason) {
  const Json item = menu("new", {{"kind", "item"}, {"text", "A"}}).json();
  // The rid of a menu is used where an image or a wrong container is expected, to provoke the type
  // errors below.
  const Json image = menu("new", {{"kind", "menu"}}).json();  // a menu where an image belongs
  const struct {
    const char* command;
    Json args;
    std::string error;
  } rows[] = {
      {"new", {{"kind", "window"}}, "unknown menu item kind \"window\": expected menu, submenu, item, check, icon, separator or predefined"},
      {"new", {{"kind", "item"}, {"text", 5}}, "invalid menu item: \"text\" must be a string, found integer `5`"},
      {"new", {{"kind", "menu"}, {"items", {{{"text", "no kind"}}}}}, "invalid menu item: \"kind\" is missing"},
      {"new", {{"kind", "predefined"}, {"action", "launch"}},
       "unknown predefined action \"launch\": expected copy, cut, paste, selectAll, undo, redo, minimize, maximize, "
       "fullscreen, closeWindow or quit"},
      {"new", {{"kind", "item"}, {"accelerator", "Ctrl+Nope"}}, "invalid accelerator \"Ctrl+Nope\": unknown key \"Nope\""},
      {"new", {{"kind", "item"}, {"checked", true}}, "An item has no checked state"},
      {"new", {{"kind", "icon"}, {"icon", image["rid"]}}, "resource id " + image["rid"].dump() + " is not an image"},
      {"append", {{"rid", item["rid"]}, {"items", Json::array()}}, "resource id " + item["rid"].dump() + " is not a menu or submenu"},
      {"append", {{"rid", image["rid"]}, {"items", {"x"}}},
       "invalid menu item: \"items\" must be resource ids or item descriptions, found string \"x\""},
      {"text", {{"rid", 4242}}, "resource id 4242 is not a menu or menu item"},
      {"set_accelerator", {{"rid", item["rid"]}, {"accelerator", "Shift"}}, "invalid accelerator \"Shift\": no key after the modifiers"},
      {"popup", {{"rid", image["rid"]}}, "the window is closed"},
      {"set_as_window_menu", {{"rid", image["rid"]}}, "the window is closed"},
  };
  // Type mismatches read "resource id N is not ...". Argument errors give the JSON type found and
  // its value, and unknown names list every accepted choice.
  for (const auto& row : rows) EXPECT_EQ(menu(row.command, row.args).error(), row.error) << row.command << " " << row.args;

  // Descriptions nest only so deep.
  Json deep = {{"kind", "item"}};
  // Twenty wrapped submenus inside the top menu exceed the bound, and building from descriptions
  // gives the model's own message.
  for (int i = 0; i < 20; ++i) deep = {{"kind", "submenu"}, {"items", {deep}}};
  EXPECT_EQ(menu("new", {{"kind", "menu"}, {"items", {deep}}}).error(), "menus nest at most 16 levels deep");
}

TEST_F(MenuCommands, ATrayIconWithoutAStatusNotifierServiceFailsAndLeavesNothing) {
  // The process id in the directory name keeps test processes running at once apart.
  const std::filesystem::path runtime = std::filesystem::temp_directory_path() / ("menu-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(runtime);
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = old ? old : "";
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = old_runtime ? old_runtime : "";
  // With no bus address and an empty runtime directory, no session bus can be found, so tray
  // creation must fail.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // Counting the temporary directory's entries before and after shows that the failed creation
  // left no file behind.
  const auto files_before = std::distance(std::filesystem::directory_iterator(g_get_tmp_dir()), {});

  EXPECT_EQ(tray("new", {{"id", "t"}, {"title", "T"}}).error(),
            "tray icons need the desktop's status-notifier service (org.kde.StatusNotifierWatcher on the session "
            "bus), and there is no session bus");
  EXPECT_EQ(tray("get_by_id", {{"id", "t"}}).json(), nullptr);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(g_get_tmp_dir()), {}), files_before);
  // The table is as it was: the next resource is the first.
  EXPECT_EQ(menu("new", {{"kind", "menu"}}).json()["rid"], 1);

  // rid 1 is the menu just made, so a tray command on it reports the type mismatch, and no tray
  // icon with id "t" was ever kept.
  EXPECT_EQ(tray("set_title", {{"rid", 1}, {"title", "x"}}).error(), "resource id 1 is not a tray icon");
  EXPECT_EQ(tray("remove_by_id", {{"id", "t"}}).error(), "no tray icon has id \"t\"");
  // The saved variables are put back only where they were set before the test.
  if (old) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  if (old_runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  std::filesystem::remove_all(runtime);
}

}  // namespace
