// A context builder that always fails, linked in place of the real one so that the program's
// start-up can be run up to the context creation failure.
#include <memory>

#include "config/app_context.h"
#include "shell/fatal.h"

namespace tessaflow {

AppContext build_app_context(std::unique_ptr<shell::Assets>) {
  throw shell::FatalError{"the compiled-in configuration does not parse", std::source_location::current()};
}

AppContext context_thread_body(std::unique_ptr<shell::Assets> assets) { return build_app_context(std::move(assets)); }

}  // namespace tessaflow
