#include "shell/resources.h"

#include <atomic>

namespace shell {

namespace {

// Numbers are never reused while the program runs, not even by a later page's table, so a
// stale number cannot reach a newer object.
std::atomic<ResourceTable::Id> next_id{1};

}  // namespace

std::string too_many_resources_text(std::size_t capacity) {
  return "too many resources: a page may hold at most " + std::to_string(capacity) +
         " at a time (open files, line readers and images); close one first";
}

ResourceTable::ResourceTable(std::size_t capacity, Release release)
    : capacity_(capacity), release_(std::move(release)) {}

ResourceTable::~ResourceTable() { close_all(); }

void ResourceTable::release(std::shared_ptr<Resource> resource) const {
  if (release_ && resource) release_(std::move(resource));
}

std::expected<ResourceTable::Id, std::string> ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::string refusal;
  {
    std::lock_guard guard(lock_);
    if (closed_) {
      refusal = kPageGone;
    } else if (table_.size() >= capacity_) {
      refusal = too_many_resources_text(capacity_);
    } else {
      Id id = next_id.fetch_add(1, std::memory_order_relaxed);
      table_.emplace(id, std::move(resource));
      return id;
    }
  }
  // A refused object was never shared: it is let go where it was made, at once, so that a
  // flood of refused opens does not wait for the main thread to close its descriptors.
  resource.reset();
  return std::unexpected(std::move(refusal));
}

std::shared_ptr<Resource> ResourceTable::get(Id id) const {
  std::shared_ptr<Resource> held;
  {
    std::lock_guard guard(lock_);
    auto it = table_.find(id);
    if (it == table_.end()) return nullptr;
    held = it->second;
  }
  if (!release_) return held;
  Resource* raw = held.get();
  return std::shared_ptr<Resource>(raw, [release = release_, held = std::move(held)](Resource*) mutable {
    release(std::move(held));
  });
}

bool ResourceTable::close(Id id) {
  std::shared_ptr<Resource> released;
  {
    std::lock_guard guard(lock_);
    auto it = table_.find(id);
    if (it == table_.end()) return false;
    released = std::move(it->second);
    table_.erase(it);
  }
  release(std::move(released));
  return true;
}

void ResourceTable::close_all() {
  std::map<Id, std::shared_ptr<Resource>> released;
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    released.swap(table_);
  }
  for (auto& [id, resource] : released) release(std::move(resource));
}

std::size_t ResourceTable::size() const {
  std::lock_guard guard(lock_);
  return table_.size();
}

}  // namespace shell
