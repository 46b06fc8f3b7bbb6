// Helpers the built-in services share: dispatch tables built from a command list, answers
// that survive text which is not valid UTF-8, and the "label" check of window commands.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "shell/service.h"

namespace shell {

// The rejection of a listed command that has no meaning on this shell.
std::string unsupported_text(std::string_view command);

// One handler per listed name: a name found in `handlers` gets it, any other listed name
// answers unsupported_text. Handlers for names that are not listed are not registered.
std::map<std::string, CommandFn, std::less<>> command_table(
    std::span<const std::string_view> names, const std::map<std::string_view, CommandFn>& handlers);

// Resolves with `value`; strings that are not valid UTF-8 (file names, file lines) are sent
// with U+FFFD in place of the bad bytes instead of failing the answer.
void resolve_lossy(const Responder& responder, const Json& value);

// The call's arguments as an object: an empty object for a null payload, an error for raw
// bytes or a JSON value that is not an object.
std::expected<Json, std::string> args_object(const Invoke& call);

}  // namespace shell
