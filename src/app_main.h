// The program's main routine: assembles the shell, builds the application context on a thread
// of its own, builds the application and runs its event loop.
#pragma once

#include <string>
#include <string_view>

namespace tessaflow {

// Name of the context creation thread; the kernel keeps only its first 15 characters.
inline constexpr std::string_view kContextThreadName = "create the generated app context";
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;

// Written when building the context ended with a fatal error on its thread.
inline constexpr std::string_view kContextFailedLine = "failed to create the generated application context\n";

// Does not return: either the event loop runs until the application quits, or a start-up
// failure ends the process with status 101.
[[noreturn]] void app_main();

}  // namespace tessaflow
