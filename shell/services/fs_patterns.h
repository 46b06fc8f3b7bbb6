// Path patterns of the fs service's granted scope: {"path": "$APPDATA/**"} entries turned into
// absolute glob patterns and matched against normalised paths.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"

namespace shell {

// Glob over a whole path: "**" matches any run of characters, "/" included; "*" any run
// without "/"; "?" one character other than "/"; "[...]" one character of a class ("[!...]"
// or "[^...]" negated, "a-z" ranges), never "/". Everything else is literal.
bool path_glob_match(std::string_view pattern, std::string_view path);

struct FsPatternScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  [[nodiscard]] bool allows(std::string_view normalised) const;
  [[nodiscard]] bool forbids(std::string_view normalised) const;
};

// Converts the entries: each must be an object with a string "path" (a plain string is taken
// as the path too); a leading "$NAME" variable is expanded, the rest normalised. Errors begin
// with "error deserializing scope: ".
std::expected<FsPatternScope, std::string> compile_fs_scope(const ScopeLists& lists,
                                                            std::string_view identifier);

}  // namespace shell
