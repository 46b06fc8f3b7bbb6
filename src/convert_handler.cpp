/*
 * Serves the page command "convert_file": handle_convert_file reads four string arguments, passes
 * them to a converter and resolves the call with convert_result_json's text. The converter is a
 * parameter, so the real pandoc run can be swapped out. convert_file_handler and its shim supply
 * convert_file as that converter.
 */
#include "src/convert_handler.h"

#include <array>
#include <string_view>

#include "src/json_writer.h"

namespace tessaflow {

namespace {

constexpr std::string_view kCommand = "convert_file";
// The key order is the converter's parameter order, so args[0] to args[3] go straight into the
// call below.
constexpr std::array<std::string_view, 4> kArgumentKeys = {"input", "output", "from", "to"};

// The answer is small; one reservation covers a typical result.
constexpr std::size_t kInitialAnswerCapacity = 128;

}  // namespace

std::string convert_result_json(const ConvertResult& result) {
  std::string buffer;
  buffer.reserve(kInitialAnswerCapacity);
  // The constructor writes "{" and close() writes "}"; close() has to come last.
  JsonObjectWriter(buffer)
      .boolean("success", result.success)
      .string("message", result.message)
      .string("output_path", result.output_path)
      .close();
  return buffer;
}

bool handle_convert_file(shell::Invoke call, const Converter& convert) {
  if (call.command != kCommand) return false;

  // Read strictly in this order; the first failure is the one the page is told about.
  std::array<std::string, kArgumentKeys.size()> args;
  for (std::size_t i = 0; i < kArgumentKeys.size(); ++i) {
    auto value = call.arg<std::string>(kArgumentKeys[i]);
    if (!value) {
      // Keys after the failing one are never read. True is still returned because the call has
      // been answered.
      call.responder.reject(value.error());
      return true;
    }
    args[i] = std::move(*value);
  }

  // Blocks the calling thread until the converter returns.
  const ConvertResult result =
      convert(std::move(args[0]), std::move(args[1]), std::move(args[2]), std::move(args[3]));
  call.responder.resolve_json_text(convert_result_json(result));
  return true;
}

bool convert_file_handler::operator()(shell::Invoke call) const {
  return handle_convert_file(std::move(call), [](std::string input, std::string output, std::string from,
                                                 std::string to) {
    return convert_file(std::move(input), std::move(output), std::move(from), std::move(to));
  });
}

bool convert_file_handler_shim(shell::Invoke call) { return convert_file_handler{}(std::move(call)); }

}  // namespace tessaflow
