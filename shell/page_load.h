// One owner per page load: what a document of the window's main frame holds (its resources and
// listeners, each under a cap) begins when the main frame commits the document and is released
// when it commits the next one. Requests name the document that sent them, so a request of a
// document that is gone finds no load and touches nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "shell/event_bus.h"
#include "shell/resources.h"

namespace shell {

class PageLoad {
 public:
  PageLoad(std::uint64_t number, ResourceTable::Release release);

  ResourceTable& resources() { return resources_; }
  EventBus& events() { return events_; }
  // Counts the loads from 1; 0 is the load before the first document.
  [[nodiscard]] std::uint64_t number() const { return number_; }
  // The main frame's document, once one of its requests has named it ("" until then). Main
  // thread.
  [[nodiscard]] const std::string& document() const { return document_; }
  [[nodiscard]] bool ended() const { return ended_; }
  // Releases everything in the load on the calling thread (the main thread) and refuses new
  // resources and listeners.
  void end();

 private:
  friend class PageLoads;

  std::uint64_t number_;
  ResourceTable resources_;
  EventBus events_;
  bool ended_ = false;
  std::string document_;
  std::set<std::string, std::less<>> frames_;  // documents of other frames seen in this load
};

// The loads of the window, current and past. Main thread only.
class PageLoads {
 public:
  // Documents of other frames a load remembers, and documents of ended loads kept to refuse
  // their late requests. Beyond these a frame's document is still served, only not remembered.
  static constexpr std::size_t kFramesPerLoad = 1024;
  static constexpr std::size_t kEndedDocuments = 8192;

  explicit PageLoads(ResourceTable::Release release = {});

  // The main frame committed a new document: ends the current load and begins the next.
  const std::shared_ptr<PageLoad>& commit();
  [[nodiscard]] const std::shared_ptr<PageLoad>& current() const { return current_; }

  // The load that a request of `document` belongs to, or null when that load has ended. The
  // first main-frame document that calls after a commit is the load's own; another main-frame
  // document after it, or any document of an ended load, is one that is gone. A request that
  // names no document counts as one of another frame.
  std::shared_ptr<PageLoad> load_of(std::string_view document, bool main_frame);
  // Load `number`'s main frame shows `document`, as the page itself answered after the commit:
  // a document that claimed the load before (a late request of the old page) is one that is
  // gone. Nothing happens once another load has begun.
  void main_document_is(std::uint64_t number, std::string_view document);

 private:
  void remember_ended(const std::string& document);

  ResourceTable::Release release_;
  std::shared_ptr<PageLoad> current_;
  std::set<std::string, std::less<>> ended_;
  std::deque<std::string> ended_order_;
};

// The page load and frame a piece of work acts for: set while a request is dispatched, and
// carried into the worker and main-thread work it starts, so that work finishing after a reload
// still meets its own (ended) load and not the next page's.
struct CallOrigin {
  std::shared_ptr<PageLoad> load;
  bool main_frame = true;
};

class CallScope {
 public:
  explicit CallScope(CallOrigin origin);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // The origin of the work running on this thread, or null outside any call.
  static const CallOrigin* current();

 private:
  CallOrigin origin_;
  const CallOrigin* outer_;
};

// `work` wrapped to run under the calling thread's current origin (or none).
std::function<void()> carry_call_origin(std::function<void()> work);

}  // namespace shell
