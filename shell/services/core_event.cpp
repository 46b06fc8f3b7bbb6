// "event": page listeners by event name; emit delivers to them through their page callbacks.
//   listen {event, handler, target?} -> event id      unlisten {event, eventId} -> null
//   emit {event, payload?} -> null                    emit_to {target, event, payload?} -> null
// A listener's callback receives {event, id, payload}.
#include <map>
#include <memory>
#include <mutex>

#include "shell/services/command_lists.h"
#include "shell/services/core_parts.h"
#include "shell/services/core_support.h"

namespace shell {

namespace {

struct Listener {
  std::uint32_t id;
  std::uint64_t handler;
};

struct EventBus {
  std::mutex lock;
  std::uint32_t next_id = 1;
  std::map<std::string, std::vector<Listener>, std::less<>> by_event;
};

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

void deliver(EventBus& bus, ServiceContext& ctx, const std::string& event, const Json& payload) {
  std::vector<Listener> listeners;
  {
    std::lock_guard guard(bus.lock);
    if (auto it = bus.by_event.find(event); it != bus.by_event.end()) listeners = it->second;
  }
  // Outside the lock: a callback may listen or unlisten again at once.
  for (const auto& l : listeners) {
    ctx.call_page_callback(l.handler, Json{{"event", event}, {"id", l.id}, {"payload", payload}});
  }
}

}  // namespace

Service event_core_service() {
  auto bus = std::make_shared<EventBus>();
  std::map<std::string_view, CommandFn> handlers{
      {"listen",
       [bus](Invoke call, ServiceContext&) {
         auto event = event_arg(call);
         if (!event) return call.responder.reject(event.error());
         auto handler = call.arg<std::uint64_t>("handler");
         if (!handler) return call.responder.reject(handler.error());
         std::lock_guard guard(bus->lock);
         std::uint32_t id = bus->next_id++;
         bus->by_event[*event].push_back({id, *handler});
         call.responder.resolve(id);
       }},
      {"unlisten",
       [bus](Invoke call, ServiceContext&) {
         auto event = event_arg(call);
         if (!event) return call.responder.reject(event.error());
         auto id = call.arg<std::uint64_t>("eventId");
         if (!id) return call.responder.reject(id.error());
         std::lock_guard guard(bus->lock);
         if (auto it = bus->by_event.find(*event); it != bus->by_event.end()) {
           std::erase_if(it->second, [&](const Listener& l) { return l.id == *id; });
           if (it->second.empty()) bus->by_event.erase(it);
         }
         // Unlistening twice is harmless.
         call.responder.resolve(nullptr);
       }},
      {"emit",
       [bus](Invoke call, ServiceContext& ctx) {
         auto event = event_arg(call);
         if (!event) return call.responder.reject(event.error());
         auto payload = call.optional_arg<Json>("payload");
         if (!payload) return call.responder.reject(payload.error());
         call.responder.resolve(nullptr);
         deliver(*bus, ctx, *event, payload->value_or(Json(nullptr)));
       }},
      {"emit_to",
       [bus](Invoke call, ServiceContext& ctx) {
         auto event = event_arg(call);
         if (!event) return call.responder.reject(event.error());
         auto ours = reaches_us(call, ctx);
         if (!ours) return call.responder.reject(ours.error());
         auto payload = call.optional_arg<Json>("payload");
         if (!payload) return call.responder.reject(payload.error());
         call.responder.resolve(nullptr);
         if (*ours) deliver(*bus, ctx, *event, payload->value_or(Json(nullptr)));
       }},
  };
  return Service{"event", "", command_table(commands::event, handlers), {}};
}

}  // namespace shell
