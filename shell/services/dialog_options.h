// The arguments of the dialog commands, read and checked before any GTK object exists, and
// the shapes of their answers.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.h"

namespace shell {

enum class MessageKind { info, warning, error };

// One button of a message dialog: what it shows and the text the page receives for it.
struct MessageButton {
  enum class Role { yes, no, ok, cancel };
  Role role;
  std::string answer;  // answered when pressed, e.g. "Ok" or a label of the page's own
  bool custom = false; // the page chose the text: it is shown as written
};

// "message": {message, title?, kind?: "info"|"warning"|"error", buttons?}. buttons is one of
// "Ok" (the default), "OkCancel", "YesNo", "YesNoCancel", or an object naming the labels of
// some of the buttons "yes", "no", "ok", "cancel" ({ok: "Convert", cancel: "Not now"}). The
// answer is the pressed button's text; closing the dialog answers the cancel button, else the
// no button, else the only remaining one.
struct MessageOptions {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::info;
  std::vector<MessageButton> buttons;  // in the order they are shown, left to right
  [[nodiscard]] const MessageButton& on_close() const;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for every file
};

// "open": {multiple?, directory?, recursive?, filters?, defaultPath?, title?}
// "save": {filters?, defaultPath?, title?}
struct FileDialogOptions {
  bool multiple = false;
  bool directory = false;
  bool recursive = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  std::optional<std::string> title;
};

std::expected<MessageOptions, std::string> parse_message_options(const Invoke& call);
std::expected<FileDialogOptions, std::string> parse_open_options(const Invoke& call);
std::expected<FileDialogOptions, std::string> parse_save_options(const Invoke& call);

// The answer of "open": null when nothing was picked, else the path, or with `multiple` the
// list of paths.
Json open_answer(const FileDialogOptions& options, const std::vector<std::string>& picked);

// A GTK file-filter pattern for one extension, in either letter case: "md" -> "*.[mM][dD]".
std::string extension_pattern(std::string_view extension);

// Where a dialog starts from its default path: an existing folder opens in it; otherwise the
// path's folder (if it has one) opens and its last part is the proposed name.
struct StartPlace {
  std::optional<std::string> folder;
  std::optional<std::string> name;
};
StartPlace start_place(std::string_view default_path);

}  // namespace shell
