/*
 * Keeps one page load's listener book under a single mutex. listen and add_app_listener both pass
 * admit_locked and raise the shared count_, while unlisten, remove_app_listener and close lower
 * it. emit_event works on a copied list, so no lock is held while page callbacks run.
 */
#include "shell/event_bus.h"

#include <algorithm>

#include "shell/resources.h"
#include "shell/service.h"

namespace shell {

std::string too_many_listeners_text(std::size_t capacity) {
  return "too many listeners: a page may register at most " + std::to_string(capacity) +
         " at a time (events and application events); remove one first";
}

// Caller holds lock_. Closed is checked first, so a closed bus reports the page gone even when
// full; with capacity 1024, 1000 event listeners plus 24 application listeners refuse the next of
// either kind.
std::expected<void, std::string> EventBus::admit_locked() const {
  if (closed_) return std::unexpected(std::string(kPageGone));
  if (count_ >= capacity_) return std::unexpected(too_many_listeners_text(capacity_));
  return {};
}

std::expected<std::uint32_t, std::string> EventBus::listen(const std::string& event, std::uint64_t handler) {
  std::lock_guard guard(lock_);
  if (auto admitted = admit_locked(); !admitted) return std::unexpected(std::move(admitted.error()));
  std::uint32_t id = next_id_++;
  by_event_[event].push_back({id, handler});
  ++count_;
  return id;
}

void EventBus::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard guard(lock_);
  if (auto it = by_event_.find(event); it != by_event_.end()) {
    // erase_if returns how many entries matched, keeping count_ in step.
    count_ -= std::erase_if(it->second, [&](const Listener& l) { return l.id == id; });
    if (it->second.empty()) by_event_.erase(it);
  }
}

std::vector<EventBus::Listener> EventBus::listeners(std::string_view event) const {
  std::lock_guard guard(lock_);
  if (auto it = by_event_.find(event); it != by_event_.end()) return it->second;
  return {};
}

std::expected<void, std::string> EventBus::add_app_listener(const std::string& event, std::uint64_t channel) {
  std::lock_guard guard(lock_);
  if (auto admitted = admit_locked(); !admitted) return admitted;
  // A channel may be added twice; each copy counts, and remove_app_listener takes out one per
  // call.
  app_by_event_[event].push_back(channel);
  ++count_;
  return {};
}

bool EventBus::remove_app_listener(std::string_view event, std::uint64_t channel) {
  std::lock_guard guard(lock_);
  auto it = app_by_event_.find(event);
  if (it == app_by_event_.end()) return false;
  auto& channels = it->second;
  auto at = std::find(channels.begin(), channels.end(), channel);
  if (at == channels.end()) return false;
  channels.erase(at);
  --count_;
  if (channels.empty()) app_by_event_.erase(it);
  return true;
}

void EventBus::close() {
  std::lock_guard guard(lock_);
  // closed_ is never reset, so every later listen or add is refused.
  closed_ = true;
  by_event_.clear();
  app_by_event_.clear();
  count_ = 0;
}

std::size_t EventBus::size() const {
  std::lock_guard guard(lock_);
  return count_;
}

void emit_event(ServiceContext& ctx, const std::string& event, const Json& payload) {
  // A listener removed by an earlier callback is still called in this delivery.
  for (const auto& l : ctx.events().listeners(event)) {
    ctx.call_page_callback(l.handler, Json{{"event", event}, {"id", l.id}, {"payload", payload}});
  }
}

}  // namespace shell
