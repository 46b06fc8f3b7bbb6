// The shell's built-in core services (app, event, image, menu, path, resources, tray, webview,
// window), registered by the application itself after the program's own services.
#pragma once

#include <vector>

#include "shell/service.h"

namespace shell {

std::vector<Service> core_services();

}  // namespace shell
