// Objects the page refers to by number (open files, line readers), shared by the services
// that hand them out and the "resources" service that closes them. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace shell {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  using Id = std::uint32_t;
  Id add(std::shared_ptr<Resource> resource);
  // The resource under `id`, or null.
  std::shared_ptr<Resource> get(Id id) const;
  template <class T>
  std::shared_ptr<T> get_as(Id id) const {
    return std::dynamic_pointer_cast<T>(get(id));
  }
  // Removes it; false when there was none.
  bool close(Id id);

 private:
  mutable std::mutex lock_;
  Id next_ = 1;
  std::map<Id, std::shared_ptr<Resource>> table_;
};

}  // namespace shell
