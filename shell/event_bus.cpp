#include "shell/event_bus.h"

#include "shell/service.h"

namespace shell {

std::uint32_t EventBus::listen(const std::string& event, std::uint64_t handler) {
  std::lock_guard guard(lock_);
  std::uint32_t id = next_id_++;
  by_event_[event].push_back({id, handler});
  return id;
}

void EventBus::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard guard(lock_);
  if (auto it = by_event_.find(event); it != by_event_.end()) {
    std::erase_if(it->second, [&](const Listener& l) { return l.id == id; });
    if (it->second.empty()) by_event_.erase(it);
  }
}

std::vector<EventBus::Listener> EventBus::listeners(std::string_view event) const {
  std::lock_guard guard(lock_);
  if (auto it = by_event_.find(event); it != by_event_.end()) return it->second;
  return {};
}

void emit_event(ServiceContext& ctx, const std::string& event, const Json& payload) {
  for (const auto& l : ctx.events().listeners(event)) {
    ctx.call_page_callback(l.handler, Json{{"event", event}, {"id", l.id}, {"payload", payload}});
  }
}

}  // namespace shell
