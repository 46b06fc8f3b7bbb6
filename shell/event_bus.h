// Page listeners by event name, and the one way native code raises an event for the page.
// Thread-safe; the page callbacks themselves run on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.h"

namespace shell {

class ServiceContext;

class EventBus {
 public:
  struct Listener {
    std::uint32_t id;
    std::uint64_t handler;  // the page callback number
  };

  // Registers `handler` for `event`; the id is what unlisten takes.
  std::uint32_t listen(const std::string& event, std::uint64_t handler);
  // Unlistening an id that is not there is harmless.
  void unlisten(std::string_view event, std::uint64_t id);
  // A copy, so that a callback may listen or unlisten again while the event is delivered.
  [[nodiscard]] std::vector<Listener> listeners(std::string_view event) const;

 private:
  mutable std::mutex lock_;
  std::uint32_t next_id_ = 1;
  std::map<std::string, std::vector<Listener>, std::less<>> by_event_;
};

// Calls every page listener of `event` with {event, id, payload}. Main thread only.
void emit_event(ServiceContext& ctx, const std::string& event, const Json& payload);

}  // namespace shell
