/*
 * Builds each service's dispatch table from its command list, sends answers through json_text, and
 * reads a call's arguments as a JSON object. In a table, each listed name gets its handler when
 * there is one, or else a handler that rejects with a fixed "not supported" text. Handlers for
 * names that are not listed are dropped.
 */
#include "shell/services/core_support.h"
#include "shell/json_text.h"

namespace shell {

std::string unsupported_text(std::string_view command) {
  std::string text(command);
  text += " is not supported by this shell";
  return text;
}

std::map<std::string, CommandFn, std::less<>> command_table(
    std::span<const std::string_view> names, const std::map<std::string_view, CommandFn>& handlers) {
  std::map<std::string, CommandFn, std::less<>> table;
  for (std::string_view name : names) {
    if (auto it = handlers.find(name); it != handlers.end()) {
      table.emplace(std::string(name), it->second);
    } else {
      std::string text = unsupported_text(name);
      // The text is built once per name while the table is made, and the rejecting handler holds
      // its own copy.
      table.emplace(std::string(name),
                    [text](Invoke call, ServiceContext&) { call.responder.reject(text); });
    }
  }
  return table;
}

void resolve_lossy(const Responder& responder, const Json& value) {
  responder.resolve_json_text(json_text(value));
}

std::expected<Json, std::string> args_object(const Invoke& call) {
  if (std::holds_alternative<Bytes>(call.payload)) {
    return std::unexpected("command " + call.command +
                           " expected a JSON object of arguments but the IPC call used a bytes payload");
  }
  const Json& body = std::get<Json>(call.payload);
  // A null payload counts as no arguments, so the command sees every key as absent instead of
  // failing.
  if (body.is_null()) return Json::object();
  if (!body.is_object()) {
    return std::unexpected("command " + call.command + " expected a JSON object of arguments, found " +
                           describe_found(body));
  }
  return body;
}

}  // namespace shell
