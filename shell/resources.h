// Objects the page refers to by number (open files, line readers, images), shared by the
// services that hand them out and the "resources" service that closes them. One table belongs
// to one page load: it holds at most `capacity` objects and, once the load has ended, refuses
// new ones. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace shell {

// The answer to a call whose page has been replaced by another document since it was made.
inline constexpr std::string_view kPageGone = "the page that made this call is gone: another page has loaded since";

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  using Id = std::uint32_t;
  // Lets go of the table's (or a handle's) last share of a resource. The application's moves
  // it to the main thread, where resources may own GTK objects; without one it drops in place.
  using Release = std::function<void(std::shared_ptr<Resource>)>;

  static constexpr std::size_t kCapacity = 1024;

  explicit ResourceTable(std::size_t capacity = kCapacity, Release release = {});
  ResourceTable(const ResourceTable&) = delete;
  ResourceTable& operator=(const ResourceTable&) = delete;
  ~ResourceTable();

  // The new object's number, or why it was refused (the table is full or closed); a refused
  // object is dropped at once, on the calling thread.
  std::expected<Id, std::string> add(std::shared_ptr<Resource> resource);
  // The resource under `id`, or null. The handle may be dropped on any thread: the last share
  // still goes through the release function.
  std::shared_ptr<Resource> get(Id id) const;
  template <class T>
  std::shared_ptr<T> get_as(Id id) const {
    return std::dynamic_pointer_cast<T>(get(id));
  }
  // Removes it; false when there was none.
  bool close(Id id);
  // Releases every object (through the release function) and refuses new ones from now on.
  void close_all();
  [[nodiscard]] std::size_t size() const;

 private:
  void release(std::shared_ptr<Resource> resource) const;

  const std::size_t capacity_;
  const Release release_;
  mutable std::mutex lock_;
  bool closed_ = false;
  std::map<Id, std::shared_ptr<Resource>> table_;
};

// The refusal text of a full table.
std::string too_many_resources_text(std::size_t capacity);

}  // namespace shell
