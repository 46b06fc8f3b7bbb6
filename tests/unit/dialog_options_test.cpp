/*
 * Checks the dialog service's command set and page script, and the helpers that turn dialog
 * command arguments into option values. invoke wraps JSON arguments in an Invoke whose responder
 * discards replies, so each parse function can be called directly. parse_message_options,
 * parse_open_options and parse_save_options return either the options or an error text in the
 * shell's "invalid args `key` for command `name`: ..." form. The remaining tests cover the shape
 * of an open answer, the glob built for a filter extension, and how start_place splits a default
 * path into a folder and a proposed name.
 */
#include "shell/services/dialog_options.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/services/dialog.h"

namespace {

using shell::Invoke;
using shell::Json;
using Role = shell::MessageButton::Role;

Invoke invoke(const std::string& command, Json args) {
  // The arguments are dumped and parsed again, so the payload is a fresh JSON value; passing
  // nullptr gives a null payload.
  return Invoke{command, Json::parse(args.dump()), shell::Responder([](shell::Reply) {}, "1", "2"), {}};
}

// The service registers only message, open and save. Alerts and confirms come from the page
// script, which refers to window.alert and window.confirm and calls plugin:dialog|message and
// plugin:dialog|confirm, even though confirm has no entry in the command map.
TEST(DialogService, HasItsThreeCommandsAndRoutesAlertAndConfirm) {
  shell::Service service = shell::dialog_service();
  EXPECT_EQ(service.name, "dialog");
  ASSERT_EQ(service.commands.size(), 3u);
  for (const char* name : {"message", "open", "save"}) EXPECT_EQ(service.commands.count(name), 1u) << name;
  EXPECT_EQ(service.commands.count("confirm"), 0u);
  EXPECT_NE(service.page_script.find("window.alert"), std::string::npos);
  EXPECT_NE(service.page_script.find("'plugin:dialog|message', { message: String(text) }"), std::string::npos);
  EXPECT_NE(service.page_script.find("window.confirm"), std::string::npos);
  EXPECT_NE(service.page_script.find("'plugin:dialog|confirm'"), std::string::npos);
}

TEST(MessageOptions, ReadsTextTitleAndKind) {
  auto options = shell::parse_message_options(invoke("message", {{"message", "abc"}, {"title", "T"}, {"kind", "warning"}}));
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->message, "abc");
  EXPECT_EQ(options->title, "T");
  EXPECT_EQ(options->kind, shell::MessageKind::warning);
  // The default: one Ok button, no title, info.
  auto plain = shell::parse_message_options(invoke("message", {{"message", "abc"}}));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->title);
  EXPECT_EQ(plain->kind, shell::MessageKind::info);
  ASSERT_EQ(plain->buttons.size(), 1u);
  EXPECT_EQ(plain->buttons[0].answer, "Ok");
  // on_close is the answer used when the dialog is closed without pressing a button.
  EXPECT_EQ(plain->on_close().answer, "Ok");
}

struct ButtonsCase {
  Json buttons;
  std::vector<std::string> shown;  // answers in display order
  std::string on_close;
};

// Buttons are listed with the cancelling or negative answer first and the affirmative one last,
// and in every case on_close equals the first answer shown. In the object form, the labels
// themselves become the answers.
TEST(MessageOptions, ButtonKindsAndLabels) {
  const std::vector<ButtonsCase> cases = {
      {"Ok", {"Ok"}, "Ok"},
      {"OkCancel", {"Cancel", "Ok"}, "Cancel"},
      {"YesNo", {"No", "Yes"}, "No"},
      {"YesNoCancel", {"Cancel", "No", "Yes"}, "Cancel"},
      {Json{{"ok", "Convert"}, {"cancel", "Not now"}}, {"Not now", "Convert"}, "Not now"},
      {Json{{"yes", "Keep"}, {"no", "Drop"}}, {"Drop", "Keep"}, "Drop"},
      {Json{{"ok", "Fine"}}, {"Fine"}, "Fine"},
  };
  for (const auto& c : cases) {
    auto options = shell::parse_message_options(invoke("message", {{"message", "m"}, {"buttons", c.buttons}}));
    ASSERT_TRUE(options) << c.buttons << ": " << options.error();
    std::vector<std::string> shown;
    for (const auto& b : options->buttons) shown.push_back(b.answer);
    EXPECT_EQ(shown, c.shown) << c.buttons;
    EXPECT_EQ(options->on_close().answer, c.on_close) << c.buttons;
  }
}

// kind must be one of three names. buttons must be one of the exact preset strings ("OK" fails) or
// an object using known keys with non-empty string labels. For buttons only the message prefix is
// fixed.
TEST(MessageOptions, RejectsBadArguments) {
  EXPECT_EQ(shell::parse_message_options(invoke("message", {{"title", "x"}})).error(),
            "invalid args `message` for command `message`: command message missing required key message");
  EXPECT_EQ(shell::parse_message_options(invoke("message", {{"message", 3}})).error(),
            "invalid args `message` for command `message`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(shell::parse_message_options(invoke("message", {{"message", "m"}, {"kind", "fatal"}})).error(),
            "invalid args `kind` for command `message`: unknown kind \"fatal\", expected \"info\", "
            "\"warning\" or \"error\"");
  for (Json bad : {Json("OK"), Json(1), Json::object(), Json{{"maybe", "x"}}, Json{{"ok", 1}}, Json{{"ok", ""}}}) {
    auto options = shell::parse_message_options(invoke("message", {{"message", "m"}, {"buttons", bad}}));
    ASSERT_FALSE(options) << bad;
    EXPECT_EQ(options.error().rfind("invalid args `buttons` for command `message`: ", 0), 0u) << options.error();
  }
}

// A leading dot on an extension is dropped, so ".markdown" is stored as "markdown".
TEST(FileDialogOptions, ReadsOpenOptions) {
  auto options = shell::parse_open_options(invoke(
      "open", {{"multiple", true},
               {"directory", false},
               {"recursive", true},
               {"filters", Json::array({{{"name", "Markdown"}, {"extensions", Json::array({"md", ".markdown"})}}})},
               {"defaultPath", "/tmp"},
               {"title", "Pick"}}));
  ASSERT_TRUE(options) << options.error();
  EXPECT_TRUE(options->multiple);
  EXPECT_FALSE(options->directory);
  EXPECT_TRUE(options->recursive);
  ASSERT_EQ(options->filters.size(), 1u);
  EXPECT_EQ(options->filters[0].name, "Markdown");
  EXPECT_EQ(options->filters[0].extensions, (std::vector<std::string>{"md", "markdown"}));
  EXPECT_EQ(options->default_path, "/tmp");
  EXPECT_EQ(options->title, "Pick");

  auto empty = shell::parse_open_options(invoke("open", Json::object()));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->multiple || empty->directory || empty->recursive);
  EXPECT_TRUE(empty->filters.empty());
  // A null payload (invoke without arguments) is the same as no options.
  EXPECT_TRUE(shell::parse_save_options(invoke("save", nullptr)));
}

// Each filter must be an object with extensions, and each extension must be a non-empty string
// without '/'. Any filter error is reported under the `filters` key, and wrongly typed flags or
// titles give the standard type message.
TEST(FileDialogOptions, RejectsBadFiltersAndFlags) {
  const std::vector<Json> bad = {
      {{"filters", "md"}},
      {{"filters", Json::array({"md"})}},
      {{"filters", Json::array({{{"name", "x"}}})}},
      {{"filters", Json::array({{{"name", "x"}, {"extensions", Json::array({1})}}})}},
      {{"filters", Json::array({{{"name", "x"}, {"extensions", Json::array({""})}}})}},
      {{"filters", Json::array({{{"name", "x"}, {"extensions", Json::array({"a/b"})}}})}},
  };
  for (const auto& args : bad) {
    auto options = shell::parse_save_options(invoke("save", args));
    ASSERT_FALSE(options) << args;
    EXPECT_EQ(options.error().rfind("invalid args `filters` for command `save`: ", 0), 0u) << options.error();
  }
  EXPECT_EQ(shell::parse_open_options(invoke("open", {{"multiple", "yes"}})).error(),
            "invalid args `multiple` for command `open`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(shell::parse_open_options(invoke("open", {{"title", 1}})).error(),
            "invalid args `title` for command `open`: invalid type: integer `1`, expected a string");
}

// The shape depends on options.multiple, not on how many paths were picked: an empty pick is null,
// and a single path is a plain string without multiple but a one-element array with it.
TEST(FileDialogAnswer, NullAPathOrAList) {
  shell::FileDialogOptions single;
  shell::FileDialogOptions multiple;
  multiple.multiple = true;
  EXPECT_EQ(shell::open_answer(single, {}), nullptr);
  EXPECT_EQ(shell::open_answer(multiple, {}), nullptr);
  EXPECT_EQ(shell::open_answer(single, {"/a"}), "/a");
  EXPECT_EQ(shell::open_answer(multiple, {"/a"}), Json::array({"/a"}));
  EXPECT_EQ(shell::open_answer(multiple, {"/a", "/b"}), Json::array({"/a", "/b"}));
}

// Each letter becomes a bracket with both cases, while digits and dots stay as they are. A lone
// "*" stays a wildcard, and '?' is bracketed so it matches only itself.
TEST(FileDialogFilter, ExtensionPatternsIgnoreLetterCase) {
  EXPECT_EQ(shell::extension_pattern("md"), "*.[mM][dD]");
  EXPECT_EQ(shell::extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(shell::extension_pattern("mp3"), "*.[mM][pP]3");
  EXPECT_EQ(shell::extension_pattern("*"), "*");
  EXPECT_EQ(shell::extension_pattern("a?"), "*.[aA][?]");
}

// An existing directory becomes the folder with no name. A path whose parent exists splits into
// folder and name, while a bare name or a path in a missing folder yields only the name. An empty
// string gives no folder.
TEST(FileDialogStart, FolderAndProposedName) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path();
  auto in_folder = shell::start_place(dir.string());
  EXPECT_EQ(in_folder.folder, dir.string());
  EXPECT_FALSE(in_folder.name);

  auto new_file = shell::start_place((dir / "out.docx").string());
  EXPECT_EQ(new_file.folder, dir.string());
  EXPECT_EQ(new_file.name, "out.docx");

  auto bare = shell::start_place("report.pdf");
  EXPECT_FALSE(bare.folder);
  EXPECT_EQ(bare.name, "report.pdf");

  auto lost = shell::start_place("/no/such/folder-4711/x.md");
  EXPECT_FALSE(lost.folder);
  EXPECT_EQ(lost.name, "x.md");

  EXPECT_FALSE(shell::start_place("").folder);
}

}  // namespace
