// The built-in core services, one per file, and what more than one of them needs.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "shell/resources.h"
#include "shell/service.h"

typedef struct _GtkWindow GtkWindow;

namespace shell {

// The version of this shell, answered by "plugin:app|shell_version".
inline constexpr std::string_view kShellVersion = "1.0.0";

Service app_core_service();
Service event_core_service();
Service image_core_service();
Service menu_core_service();
Service path_core_service();
Service resources_core_service();
Service tray_core_service();
Service webview_core_service();
Service window_core_service();

// Pixels the page refers to by number: 8-bit RGBA, row after row.
class Image : public Resource {
 public:
  Image(Bytes rgba, std::uint32_t width, std::uint32_t height)
      : rgba_(std::move(rgba)), width_(width), height_(height) {}
  [[nodiscard]] const Bytes& rgba() const { return rgba_; }
  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }

 private:
  Bytes rgba_;
  std::uint32_t width_;
  std::uint32_t height_;
};

// The resource of type T under `rid`; otherwise "resource id <rid> is not <what>".
template <class T>
std::expected<std::shared_ptr<T>, std::string> resource_as(ServiceContext& ctx, std::uint64_t rid,
                                                           std::string_view what) {
  std::shared_ptr<T> found;
  if (rid <= std::numeric_limits<ResourceTable::Id>::max()) {
    found = ctx.resources().get_as<T>(static_cast<ResourceTable::Id>(rid));
  }
  if (!found) return std::unexpected("resource id " + std::to_string(rid) + " is not " + std::string(what));
  return found;
}

// The calling window, after checking an optional "label" argument against it. Fails when the
// label names another window or the window is gone.
std::expected<GtkWindow*, std::string> target_window(const Invoke& call, ServiceContext& ctx);

}  // namespace shell
