// A page load's listeners: event listeners by event name and the application-event listeners
// of app register_listener, at most `capacity` of both together; and the one way native code
// raises an event for the page. Thread-safe; the page callbacks themselves run on the main
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.h"

namespace shell {

class ServiceContext;

// The refusal of a listener registered from a frame that page callbacks cannot reach: the
// shell calls back into the window's main frame only.
inline constexpr std::string_view kUnreachableFrame =
    "listeners can be registered only from the window's main frame: events cannot reach this frame";

class EventBus {
 public:
  struct Listener {
    std::uint32_t id;
    std::uint64_t handler;  // the page callback number
  };

  static constexpr std::size_t kCapacity = 1024;

  explicit EventBus(std::size_t capacity = kCapacity) : capacity_(capacity) {}

  // Registers `handler` for `event`; the id is what unlisten takes. Refused when the bus is
  // full or closed.
  std::expected<std::uint32_t, std::string> listen(const std::string& event, std::uint64_t handler);
  // Unlistening an id that is not there is harmless.
  void unlisten(std::string_view event, std::uint64_t id);
  // A copy, so that a callback may listen or unlisten again while the event is delivered.
  [[nodiscard]] std::vector<Listener> listeners(std::string_view event) const;

  // Application-event listeners, by the page's channel number. Nothing on this desktop raises
  // such events; the book is kept so that registering and removing behave.
  std::expected<void, std::string> add_app_listener(const std::string& event, std::uint64_t channel);
  // False when `channel` is not registered for `event`.
  bool remove_app_listener(std::string_view event, std::uint64_t channel);

  // Drops every listener and refuses new ones from now on.
  void close();
  [[nodiscard]] std::size_t size() const;

 private:
  std::expected<void, std::string> admit_locked() const;

  const std::size_t capacity_;
  mutable std::mutex lock_;
  bool closed_ = false;
  std::size_t count_ = 0;
  std::uint32_t next_id_ = 1;
  std::map<std::string, std::vector<Listener>, std::less<>> by_event_;
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> app_by_event_;
};

// The refusal text of a full bus.
std::string too_many_listeners_text(std::size_t capacity);

// Calls every listener of `event` in the current page load with {event, id, payload}. Main
// thread only.
void emit_event(ServiceContext& ctx, const std::string& event, const Json& payload);

}  // namespace shell
