// A small JSON writer that appends straight into a caller's buffer: no value tree is built.
#pragma once

#include <string>
#include <string_view>

namespace tessaflow {

// Appends `text` as a JSON string, quotes included. `"` and `\` are escaped, U+0008, U+0009,
// U+000A, U+000C and U+000D get their short escapes, the other characters below U+0020 become
// \u00xx with lower-case hex digits; every other byte ("/", U+007F, UTF-8 sequences) is copied
// unchanged.
void append_json_string(std::string& out, std::string_view text);

// Writes one JSON object without any whitespace, members in the order they are added.
class JsonObjectWriter {
 public:
  // Writes into `out` (appending to what it holds); the opening brace is written here.
  explicit JsonObjectWriter(std::string& out);

  JsonObjectWriter& boolean(std::string_view name, bool value);
  JsonObjectWriter& string(std::string_view name, std::string_view value);
  // Writes the closing brace; nothing may be added afterwards.
  void close();

 private:
  void name(std::string_view name);
  std::string& out_;
  bool first_ = true;
};

}  // namespace tessaflow
