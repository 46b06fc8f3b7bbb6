// The program's entry: the process start-up, then the main routine. Command-line arguments are
// not looked at.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "shell/fatal.h"
#include "src/app_main.h"
#include "src/process_start.h"

int main() {
  tessaflow::start_process();
  try {
    tessaflow::app_main();
  } catch (const shell::FatalError& error) {
    shell::report_fatal(error.message, error.where);
  } catch (const std::exception& error) {
    shell::report_fatal(error.what(), std::source_location::current());
  }
  // Only an exception that escaped the main routine gets here; end as any fatal error does,
  // without static destructors that other threads might still need.
  std::fflush(nullptr);
  std::_Exit(shell::kFatalExitStatus);
}
