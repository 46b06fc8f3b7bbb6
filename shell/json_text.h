// JSON text in and out of the request path: a parse that bounds the nesting depth and reads
// strings in runs, and a writer that never throws. Neither recurses, so no page-made value can
// exhaust the stack.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// Arrays and objects may nest this deep in a call's arguments.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Why a text did not parse.
enum class JsonError { invalid, too_deep };

// Parses one JSON text (surrounding whitespace allowed) as nlohmann's strict parser would:
// non-negative integers become unsigned, negative ones signed, others and out-of-range ones
// floating point; a repeated key keeps its last value. Invalid JSON or UTF-8 is `invalid`;
// arrays and objects nested deeper than `max_depth` are `too_deep`.
std::expected<nlohmann::json, JsonError> parse_json(std::string_view text,
                                                    std::size_t max_depth = kMaxJsonDepth);

// Appends the compact JSON text of `value` to `out` (non-ASCII as UTF-8, invalid UTF-8 in a
// string or key written as U+FFFD), as nlohmann's dump(-1) would.
void write_json(const nlohmann::json& value, std::string& out);

// The compact JSON text of `value`, as write_json writes it.
std::string json_text(const nlohmann::json& value);

// Whether `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);
// `text` with every byte that starts no well-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace shell
