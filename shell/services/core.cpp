// The built-in core services in one list, plus the smallest one: resources.
#include "shell/services/core.h"

#include <limits>

#include <gtk/gtk.h>

#include "shell/services/command_lists.h"
#include "shell/services/core_parts.h"
#include "shell/services/core_support.h"

namespace shell {

// An absent label means the caller's own window; any other label is refused, since there is only
// one window.
std::expected<GtkWindow*, std::string> target_window(const Invoke& call, ServiceContext& ctx) {
  auto label = call.optional_arg<std::string>("label");
  if (!label) return std::unexpected(label.error());
  if (*label && **label != ctx.window_label()) return std::unexpected("window not found: " + **label);
  GtkWindow* window = ctx.window();
  if (window == nullptr) return std::unexpected(std::string("the window is closed"));
  return window;
}

Service resources_core_service() {
  const std::map<std::string_view, CommandFn> handlers{
      {"close",
       [](Invoke call, ServiceContext& ctx) {
         auto rid = call.arg<std::uint64_t>("rid");
         if (!rid) return call.responder.reject(rid.error());
         // The id arrives as a 64-bit value and is checked against the table's 32-bit Id first,
         // because the cast would otherwise drop the high bits, e.g. 2^32 + 5 would become 5 and
         // close a different resource.
         if (*rid > std::numeric_limits<ResourceTable::Id>::max() ||
             !ctx.resources().close(static_cast<ResourceTable::Id>(*rid))) {
           return call.responder.reject("resource id " + std::to_string(*rid) + " is not open");
         }
         call.responder.resolve(nullptr);
       }},
  };
  // The table is built from the command names in commands::resources and the handlers given for
  // them.
  return Service{"resources", "", command_table(commands::resources, handlers), {}};
}

// Each core service is built fresh on every call, in the fixed order app, event, image, menu,
// path, resources, tray, webview, window.
std::vector<Service> core_services() {
  std::vector<Service> services;
  services.push_back(app_core_service());
  services.push_back(event_core_service());
  services.push_back(image_core_service());
  services.push_back(menu_core_service());
  services.push_back(path_core_service());
  services.push_back(resources_core_service());
  services.push_back(tray_core_service());
  services.push_back(webview_core_service());
  services.push_back(window_core_service());
  return services;
}

}  // namespace shell
