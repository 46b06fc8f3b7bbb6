/*
 * Turns the arguments of the dialog commands into checked option structs and shapes their answers.
 * Each parser reads its keys from the Invoke in a fixed order and stops at the first failure,
 * passing that error string on unchanged. parse_open_options and parse_save_options share
 * parse_common for filters, default path and title. After parsing, on_close, open_answer,
 * extension_pattern and start_place work only on the parsed values: they choose the button a
 * closed dialog answers, shape the picked paths, build letter-case-blind filter patterns and split
 * a default path into a start folder and a proposed name.
 */
#include "shell/services/dialog_options.h"

#include <cctype>
#include <filesystem>

namespace shell {

namespace {

// Passes optional_arg's result through unchanged, so its type errors reach the page as they are.
std::expected<std::optional<std::string>, std::string> text_arg(const Invoke& call, std::string_view key) {
  return call.optional_arg<std::string>(key);
}

// A flag that is not given reads as false. A flag of the wrong type is an error, not false.
std::expected<bool, std::string> flag_arg(const Invoke& call, std::string_view key) {
  auto value = call.optional_arg<bool>(key);
  if (!value) return std::unexpected(value.error());
  return value->value_or(false);
}

// Builds the buttons from the preset name or from the label object, always in display order. Any
// other shape, an unknown preset or an unknown key ends in the error at the bottom.
std::expected<std::vector<MessageButton>, std::string> parse_buttons(const Invoke& call) {
  using Role = MessageButton::Role;
  auto buttons = call.optional_arg<Json>("buttons");
  if (!buttons) return std::unexpected(buttons.error());
  // No "buttons" argument means a single Ok button.
  if (!*buttons) return std::vector<MessageButton>{{Role::ok, "Ok"}};
  const Json& value = **buttons;
  if (value.is_string()) {
    const std::string kind = value.get<std::string>();
    if (kind == "Ok") return std::vector<MessageButton>{{Role::ok, "Ok"}};
    // The presets follow the same rule as the object form: cancel first, then no, with the
    // affirmative button last.
    if (kind == "OkCancel") return std::vector<MessageButton>{{Role::cancel, "Cancel"}, {Role::ok, "Ok"}};
    if (kind == "YesNo") return std::vector<MessageButton>{{Role::no, "No"}, {Role::yes, "Yes"}};
    if (kind == "YesNoCancel") {
      return std::vector<MessageButton>{{Role::cancel, "Cancel"}, {Role::no, "No"}, {Role::yes, "Yes"}};
    }
  } else if (value.is_object() && !value.empty()) {
    // Shown cancel, no, yes, ok: the affirmative button on the right.
    constexpr std::pair<std::string_view, Role> order[] = {
        {"cancel", Role::cancel}, {"no", Role::no}, {"yes", Role::yes}, {"ok", Role::ok}};
    std::vector<MessageButton> out;
    std::size_t known = 0;
    // The loop walks the fixed order, not the object's keys, so {ok: "Convert", cancel: "Not now"}
    // yields [cancel "Not now", ok "Convert"] whichever order the page wrote them in.
    for (auto [key, role] : order) {
      auto it = value.find(key);
      if (it == value.end()) continue;
      ++known;
      if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
        return std::unexpected(invalid_args(call.command, "buttons",
                                            "the label of " + std::string(key) + " must be a non-empty string"));
      }
      // custom marks these labels as the page's own; the preset buttons keep the default false.
      out.push_back({role, it->get<std::string>(), true});
    }
    // known counts only the four recognised keys. {ok: "A", maybe: "B"} gives known 1 against size
    // 2, so it falls through to the error instead of silently dropping "maybe".
    if (known == value.size()) return out;
  }
  // This is reached for an unknown preset string, an empty object, an object with extra keys, or a
  // value that is neither a string nor an object.
  return std::unexpected(invalid_args(
      call.command, "buttons",
      "expected \"Ok\", \"OkCancel\", \"YesNo\", \"YesNoCancel\" or an object of labels for "
      "\"yes\", \"no\", \"ok\", \"cancel\", found " +
          describe_found(value)));
}

// A missing "filters" argument gives no filters. Otherwise every filter and every extension must
// be well formed, or the whole argument is refused.
std::expected<std::vector<FileFilter>, std::string> parse_filters(const Invoke& call) {
  auto filters = call.optional_arg<Json>("filters");
  if (!filters) return std::unexpected(filters.error());
  std::vector<FileFilter> out;
  if (!*filters) return out;
  const auto bad = [&](std::string detail) {
    return std::unexpected(invalid_args(call.command, "filters", std::move(detail)));
  };
  if (!(*filters)->is_array()) {
    return bad("invalid type: " + describe_found(**filters) + ", expected a sequence");
  }
  for (const Json& filter : **filters) {
    if (!filter.is_object()) return bad("a filter must be a map with \"name\" and \"extensions\"");
    auto name = filter.find("name");
    auto extensions = filter.find("extensions");
    if (name == filter.end() || !name->is_string()) return bad("a filter needs a string \"name\"");
    if (extensions == filter.end() || !extensions->is_array()) {
      return bad("a filter needs a sequence \"extensions\"");
    }
    FileFilter f{name->get<std::string>(), {}};
    for (const Json& ext : *extensions) {
      if (!ext.is_string()) return bad("an extension must be a string, found " + describe_found(ext));
      std::string e = ext.get<std::string>();
      // Only one leading dot is dropped: ".md" becomes "md" and "..md" becomes ".md". A lone "."
      // becomes empty and is refused on the next line.
      if (e.starts_with('.')) e.erase(0, 1);
      if (e.empty()) return bad("an extension must not be empty");
      if (e.find('/') != std::string::npos) return bad("an extension must not contain \"/\"");
      f.extensions.push_back(std::move(e));
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Reads filters, then defaultPath, then title. The first bad argument in that order is the one
// reported.
std::expected<FileDialogOptions, std::string> parse_common(const Invoke& call) {
  FileDialogOptions options;
  auto filters = parse_filters(call);
  if (!filters) return std::unexpected(filters.error());
  options.filters = std::move(*filters);
  auto path = text_arg(call, "defaultPath");
  if (!path) return std::unexpected(path.error());
  options.default_path = std::move(*path);
  auto title = text_arg(call, "title");
  if (!title) return std::unexpected(title.error());
  options.title = std::move(*title);
  return options;
}

}  // namespace

// Prefers a cancel button, then a no button, else the first. YesNo answers "No" and the Ok preset
// answers "Ok". front() needs a non-empty list, which parse_message_options always produces:
// presets are non-empty, and an accepted object has at least one known key.
const MessageButton& MessageOptions::on_close() const {
  for (auto role : {MessageButton::Role::cancel, MessageButton::Role::no}) {
    for (const auto& b : buttons) {
      if (b.role == role) return b;
    }
  }
  return buttons.front();
}

// "message" is required. title, kind and buttons are optional, and kind stays info when absent.
std::expected<MessageOptions, std::string> parse_message_options(const Invoke& call) {
  MessageOptions options;
  auto message = call.arg<std::string>("message");
  if (!message) return std::unexpected(message.error());
  options.message = std::move(*message);
  auto title = text_arg(call, "title");
  if (!title) return std::unexpected(title.error());
  options.title = std::move(*title);
  auto kind = text_arg(call, "kind");
  if (!kind) return std::unexpected(kind.error());
  if (*kind) {
    if (**kind == "info") {
      options.kind = MessageKind::info;
    } else if (**kind == "warning") {
      options.kind = MessageKind::warning;
    } else if (**kind == "error") {
      options.kind = MessageKind::error;
    } else {
      return std::unexpected(invalid_args(call.command, "kind",
                                          "unknown kind \"" + **kind + "\", expected \"info\", \"warning\" or \"error\""));
    }
  }
  auto buttons = parse_buttons(call);
  if (!buttons) return std::unexpected(buttons.error());
  options.buttons = std::move(*buttons);
  return options;
}

// A failure in the common arguments is returned as it is, before any flag is read.
std::expected<FileDialogOptions, std::string> parse_open_options(const Invoke& call) {
  auto options = parse_common(call);
  if (!options) return options;
  // Each pair binds an argument name to the member it sets through a pointer to member, so the
  // three flags share one read-and-check path.
  for (auto [key, field] : {std::pair{"multiple", &FileDialogOptions::multiple},
                            std::pair{"directory", &FileDialogOptions::directory},
                            std::pair{"recursive", &FileDialogOptions::recursive}}) {
    auto value = flag_arg(call, key);
    if (!value) return std::unexpected(value.error());
    (*options).*field = *value;
  }
  return options;
}

std::expected<FileDialogOptions, std::string> parse_save_options(const Invoke& call) {
  return parse_common(call);
}

// With multiple set, even a single pick answers a one-element array. Without it, only the first of
// several picks is answered.
Json open_answer(const FileDialogOptions& options, const std::vector<std::string>& picked) {
  if (picked.empty()) return nullptr;
  if (!options.multiple) return picked.front();
  return Json(picked);
}

// "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]". Digits and dots are copied as they are, and only an
// extension that is exactly "*" matches every file.
std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    // The cast to unsigned char keeps isalpha, tolower and toupper defined for bytes above 127.
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Taken literally.
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// An empty default path leaves both parts unset. is_directory reports an error through ec, and
// such an error reads as "not a directory".
StartPlace start_place(std::string_view default_path) {
  namespace fs = std::filesystem;
  StartPlace place;
  if (default_path.empty()) return place;
  fs::path path{std::string(default_path)};
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    place.folder = path.string();
    return place;
  }
  // For "/home/u/notes.md" with /home/u existing, the folder is /home/u and the name is notes.md.
  // A bare "notes.md" has no parent, so only the name is set. The inequality keeps a root path
  // from counting as its own parent.
  if (path.has_parent_path() && path.parent_path() != path) {
    if (fs::is_directory(path.parent_path(), ec)) place.folder = path.parent_path().string();
  }
  if (path.has_filename()) place.name = path.filename().string();
  return place;
}

}  // namespace shell
