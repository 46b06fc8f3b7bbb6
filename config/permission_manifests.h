// The shell's permission manifests for the services this application uses.
#pragma once

#include "shell/acl.h"

namespace tessaflow {

shell::ManifestMap build_permission_manifests();

}  // namespace tessaflow
