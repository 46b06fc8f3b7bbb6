// "event": page listeners by event name; emit delivers to them through their page callbacks.
//   listen {event, handler, target?} -> event id      unlisten {event, eventId} -> null
//   emit {event, payload?} -> null                    emit_to {target, event, payload?} -> null
// A listener's callback receives {event, id, payload}. Listeners belong to the page load that
// registered them and may be registered from the main frame only.

#include "shell/event_bus.h"
#include "shell/services/command_lists.h"
#include "shell/services/core_parts.h"
#include "shell/services/core_support.h"

namespace shell {

namespace {

// Letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::string, std::string> event_arg(const Invoke& call) {
  auto event = call.arg<std::string>("event");
  if (!event) return event;
  if (!valid_event_name(*event)) {
    return std::unexpected("invalid event name " + Json(*event).dump(-1, ' ', false, Json::error_handler_t::replace) +
                           ": only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
  }
  return event;
}

// Whether an emit_to target names this page: a label, or {kind, label?} where kind "Any"
// reaches everyone and the other kinds compare the label.
std::expected<bool, std::string> reaches_us(const Invoke& call, ServiceContext& ctx) {
  auto target = call.arg<Json>("target");
  if (!target) return std::unexpected(target.error());
  if (target->is_string()) return target->get<std::string>() == ctx.window_label();
  if (target->is_object()) {
    auto kind = target->find("kind");
    if (kind != target->end() && *kind == "Any") return true;
    auto label = target->find("label");
    if (label != target->end() && label->is_string()) return label->get<std::string>() == ctx.window_label();
  }
  return std::unexpected(invalid_args(call.command, "target",
                                      "expected a label or {kind, label}, found " + describe_found(*target)));
}

}  // namespace

Service event_core_service() {
  std::map<std::string_view, CommandFn> handlers{
      {"listen",
       [](Invoke call, ServiceContext& ctx) {
         if (!ctx.caller_in_main_frame()) return call.responder.reject(kUnreachableFrame);
         auto event = event_arg(call);
         if (!event) return call.responder.reject(event.error());
         auto handler = call.arg<std::uint64_t>("handler");
         if (!handler) return call.responder.reject(handler.error());
         auto id = ctx.events().listen(*event, *handler);
         if (!id) return call.responder.reject(id.error());
         call.responder.resolve(*id);
       }},
      {"unlisten",
       [](Invoke call, ServiceContext& ctx) {
         auto event = event_arg(call);
         if (!event) return call.responder.reject(event.error());
         auto id = call.arg<std::uint64_t>("eventId");
         if (!id) return call.responder.reject(id.error());
         ctx.events().unlisten(*event, *id);
         call.responder.resolve(nullptr);
       }},
      {"emit",
       [](Invoke call, ServiceContext& ctx) {
         auto event = event_arg(call);
         if (!event) return call.responder.reject(event.error());
         auto payload = call.optional_arg<Json>("payload");
         if (!payload) return call.responder.reject(payload.error());
         call.responder.resolve(nullptr);
         emit_event(ctx, *event, payload->value_or(Json(nullptr)));
       }},
      {"emit_to",
       [](Invoke call, ServiceContext& ctx) {
         auto event = event_arg(call);
         if (!event) return call.responder.reject(event.error());
         auto ours = reaches_us(call, ctx);
         if (!ours) return call.responder.reject(ours.error());
         auto payload = call.optional_arg<Json>("payload");
         if (!payload) return call.responder.reject(payload.error());
         call.responder.resolve(nullptr);
         if (*ours) emit_event(ctx, *event, payload->value_or(Json(nullptr)));
       }},
  };
  return Service{"event", "", command_table(commands::event, handlers), {}};
}

}  // namespace shell
