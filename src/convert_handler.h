// The application's command handler: serves the page command "convert_file".
#pragma once

#include <functional>
#include <string>

#include "shell/invoke.h"
#include "src/conversion.h"

namespace tessaflow {

// Runs one conversion: input, output, from, to.
using Converter = std::function<ConvertResult(std::string, std::string, std::string, std::string)>;

// The result as the page receives it:
// {"success":<bool>,"message":"<text>","output_path":"<text>"}, no whitespace.
[[nodiscard]] std::string convert_result_json(const ConvertResult& result);

// Serves `call` with `convert` doing the conversion. False (and nothing answered) when the
// command is not "convert_file"; otherwise the call is answered, with a rejection when an
// argument is missing or not a string, and true is returned.
bool handle_convert_file(shell::Invoke call, const Converter& convert);

// The command handler installed in the shell. Holds no data; each call runs the real
// conversion on the calling thread and waits for it.
struct convert_file_handler {
  bool operator()(shell::Invoke call) const;
};

// The handler's call-once entry.
bool convert_file_handler_shim(shell::Invoke call);

}  // namespace tessaflow
