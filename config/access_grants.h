// The access table of window "main": the commands of the shell's services that its page may call.
#pragma once

#include "shell/acl.h"

namespace tessaflow {

// Throws shell::FatalError when a window pattern fails to compile.
shell::AccessGrants build_access_grants();

}  // namespace tessaflow
