// UTF-8 text helpers for bytes that come from outside: program output, file names,
// environment values.
#pragma once

#include <string>
#include <string_view>

namespace tessaflow {

// True when the bytes are well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing each ill-formed sequence with U+FFFD. A sequence is replaced by its
// maximal subpart: a valid lead byte with the continuation bytes that may follow it becomes one
// U+FFFD, and decoding resumes at the byte that broke the sequence.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// The Unicode default lower-case mapping of well-formed UTF-8 text (without NUL characters).
[[nodiscard]] std::string to_lower(std::string_view text);

// Removes the characters with the White_Space property from both ends of well-formed UTF-8 text.
[[nodiscard]] std::string_view trim_whitespace(std::string_view text);

}  // namespace tessaflow
