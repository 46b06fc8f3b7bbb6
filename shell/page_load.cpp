/*
 * Tracks the window's page loads and which load a request or a piece of work belongs to. Each
 * commit ends the current load and starts the next one, numbered one higher, while the ended
 * load's documents are remembered so their late requests get null from load_of. CallScope keeps a
 * thread-local stack of origins, and carry_call_origin copies the innermost one into deferred
 * work.
 */
#include "shell/page_load.h"

namespace shell {

namespace {

// Points at the origin of the innermost live CallScope on this thread; scopes restore the outer
// pointer on destruction, so they must end in reverse order of creation.
thread_local const CallOrigin* current_origin = nullptr;

}  // namespace

PageLoad::PageLoad(std::uint64_t number, ResourceTable::Release release)
    : number_(number), resources_(ResourceTable::kCapacity, std::move(release)) {}

void PageLoad::end() {
  ended_ = true;
  events_.close();
  resources_.close_all();
}

PageLoads::PageLoads(ResourceTable::Release release)
    : release_(std::move(release)), current_(std::make_shared<PageLoad>(0, release_)) {}

const std::shared_ptr<PageLoad>& PageLoads::commit() {
  std::shared_ptr<PageLoad> ended = std::move(current_);
  // The next load is created before the old one ends, so current_ is never null, e.g. ending load
  // 3 starts load 4.
  current_ = std::make_shared<PageLoad>(ended->number() + 1, release_);
  if (!ended->document_.empty()) remember_ended(ended->document_);
  for (const std::string& frame : ended->frames_) remember_ended(frame);
  // The documents are remembered before end() runs, so a request naming them after this point gets
  // null instead of reaching either load.
  ended->end();
  return current_;
}

void PageLoads::remember_ended(const std::string& document) {
  // A duplicate is ignored; past kEndedDocuments the oldest entry is forgotten, e.g. the 8193rd
  // document evicts the first.
  if (!ended_.insert(document).second) return;
  ended_order_.push_back(document);
  if (ended_order_.size() > kEndedDocuments) {
    ended_.erase(ended_order_.front());
    ended_order_.pop_front();
  }
}

std::shared_ptr<PageLoad> PageLoads::load_of(std::string_view document, bool main_frame) {
  if (document.empty()) return current_;
  // An ended load's document is refused whether or not it comes from the main frame.
  if (ended_.contains(document)) return nullptr;
  PageLoad& load = *current_;
  if (main_frame) {
    if (load.document_.empty()) load.document_ = std::string(document);
    return load.document_ == document ? current_ : nullptr;
  }
  // Past the cap a frame is still served but not remembered, so its requests after the next commit
  // are not refused.
  if (load.frames_.size() < kFramesPerLoad) load.frames_.emplace(document);
  return current_;
}

void PageLoads::main_document_is(std::uint64_t number, std::string_view document) {
  PageLoad& load = *current_;
  // A number other than the current load's means a later commit has happened, so the answer is
  // stale.
  if (load.number() != number || document.empty() || load.document_ == document) return;
  if (!load.document_.empty()) remember_ended(load.document_);
  load.document_ = std::string(document);
}

CallScope::CallScope(CallOrigin origin) : origin_(std::move(origin)), outer_(current_origin) {
  current_origin = &origin_;
}

CallScope::~CallScope() { current_origin = outer_; }

const CallOrigin* CallScope::current() { return current_origin; }

std::function<void()> carry_call_origin(std::function<void()> work) {
  const CallOrigin* origin = CallScope::current();
  if (origin == nullptr) return work;
  // The origin is copied by value, because the scope it came from is gone when the work runs.
  return [origin = *origin, work = std::move(work)] {
    CallScope scope(origin);
    work();
  };
}

}  // namespace shell
