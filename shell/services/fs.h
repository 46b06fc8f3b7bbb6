// The file-system service "fs": file commands limited to the paths of its own scope.
#pragma once

#include "shell/service.h"

namespace shell {

Service fs_service();

}  // namespace shell
