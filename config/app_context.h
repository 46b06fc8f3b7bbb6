// The compiled-in application context.
#pragma once

#include <memory>

#include "shell/context.h"

namespace tessaflow {

using shell::AppConfig;
using shell::AppContext;
using shell::GrantAuthority;
using shell::WindowSettings;

// Builds the whole context from constants. A value that fails to parse or compile ends the
// calling thread abnormally by throwing shell::FatalError.
AppContext build_app_context(std::unique_ptr<shell::Assets> assets);

// The body of the context creation thread: builds the context from the table it is given.
AppContext context_thread_body(std::unique_ptr<shell::Assets> assets);

}  // namespace tessaflow
