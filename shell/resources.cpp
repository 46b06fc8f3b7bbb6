#include "shell/resources.h"

namespace shell {

ResourceTable::Id ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard guard(lock_);
  // Ids are never reused while the program runs, so a stale id cannot reach a newer object.
  Id id = next_++;
  table_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<Resource> ResourceTable::get(Id id) const {
  std::lock_guard guard(lock_);
  auto it = table_.find(id);
  return it == table_.end() ? nullptr : it->second;
}

bool ResourceTable::close(Id id) {
  std::shared_ptr<Resource> released;  // destroyed outside the lock
  std::lock_guard guard(lock_);
  auto it = table_.find(id);
  if (it == table_.end()) return false;
  released = std::move(it->second);
  table_.erase(it);
  return true;
}

}  // namespace shell
