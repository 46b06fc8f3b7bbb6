/*
 * Parses semantic version text by consuming a string_view from the front: take_number and take_dot
 * strip the major, minor and patch numbers in turn, and then the optional pre-release after "-"
 * and build metadata after "+" are checked by check_identifiers and stored. Each step either
 * advances the view or returns an error message naming the part and the offending character, so no
 * partial version is returned.
 */
#include "config/version.h"

#include <cstdint>
#include <algorithm>
#include <limits>

namespace tessaflow {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Reads one version number from the front of `rest`; `what` names it in errors.
std::string quoted(char c) { return std::string("'") + c + "'"; }

// Counts the leading digits and rejects an empty run or a leading zero, such as "01". The overflow
// test keeps value * 10 + digit within 64 bits: "18446744073709551615" parses, while
// "18446744073709551616" fails on its last digit. rest is advanced only when parsing succeeds.
std::expected<std::uint64_t, std::string> take_number(std::string_view& rest, std::string_view what) {
  std::size_t length = 0;
  while (length < rest.size() && is_digit(rest[length])) ++length;
  if (length == 0) {
    if (rest.empty()) return std::unexpected("empty string, expected a " + std::string(what) + " number");
    return std::unexpected("unexpected character " + quoted(rest[0]) + " while parsing " + std::string(what) + " number");
  }
  if (length > 1 && rest[0] == '0') {
    return std::unexpected("invalid leading zero in " + std::string(what) + " number");
  }
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (char c : rest.substr(0, length)) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) {
      return std::unexpected("value of " + std::string(what) + " number exceeds the largest unsigned 64-bit value");
    }
    value = value * 10 + digit;
  }
  rest.remove_prefix(length);
  return value;
}

std::expected<void, std::string> take_dot(std::string_view& rest, std::string_view after) {
  if (rest.empty()) return std::unexpected("unexpected end of input after " + std::string(after) + " number");
  if (rest[0] != '.') {
    return std::unexpected("unexpected character " + quoted(rest[0]) + " after " + std::string(after) + " number");
  }
  rest.remove_prefix(1);
  return {};
}

// Checks a dot-separated identifier list: non-empty identifiers of [0-9A-Za-z-]; in a
// pre-release, an all-digit identifier has no leading zero.
std::expected<void, std::string> check_identifiers(std::string_view text, std::string_view what,
                                                   bool numeric_without_leading_zero) {
  if (text.empty()) return std::unexpected("empty identifier in " + std::string(what));
  std::size_t start = 0;
  while (true) {
    // find gives npos for the last identifier; min clamps it to the text's end.
    const std::size_t end = std::min(text.find('.', start), text.size());
    const std::string_view identifier = text.substr(start, end - start);
    if (identifier.empty()) return std::unexpected("empty identifier in " + std::string(what));
    bool all_digits = true;
    for (char c : identifier) {
      if (!is_identifier_char(c)) {
        return std::unexpected("unexpected character " + quoted(c) + " in " + std::string(what));
      }
      all_digits = all_digits && is_digit(c);
    }
    // Only the pre-release rejects "01"; build metadata may hold it, and a lone "0" passes in
    // both.
    if (numeric_without_leading_zero && all_digits && identifier.size() > 1 && identifier[0] == '0') {
      return std::unexpected("invalid leading zero in " + std::string(what) + " identifier");
    }
    if (end == text.size()) return {};
    start = end + 1;
  }
}

}  // namespace

std::expected<shell::Version, std::string> parse_version(std::string_view text) {
  std::string_view rest = text;
  shell::Version version;

  auto major = take_number(rest, "major");
  if (!major) return std::unexpected(major.error());
  // "1.2" fails here or at the next dot with "unexpected end of input after minor number".
  if (auto dot = take_dot(rest, "major"); !dot) return std::unexpected(dot.error());
  auto minor = take_number(rest, "minor");
  if (!minor) return std::unexpected(minor.error());
  if (auto dot = take_dot(rest, "minor"); !dot) return std::unexpected(dot.error());
  auto patch = take_number(rest, "patch");
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;

  if (!rest.empty() && rest[0] == '-') {
    rest.remove_prefix(1);
    // The pre-release runs up to the first "+", or to the end when there is none; an empty result,
    // as in "1.0.0-", is rejected by check_identifiers.
    const std::string_view pre = rest.substr(0, rest.find('+'));
    if (auto ok = check_identifiers(pre, "pre-release", true); !ok) return std::unexpected(ok.error());
    version.pre = pre;
    rest.remove_prefix(pre.size());
  }
  if (!rest.empty() && rest[0] == '+') {
    rest.remove_prefix(1);
    // The build part takes everything after the first "+", so a second "+" is rejected as an
    // identifier character.
    if (auto ok = check_identifiers(rest, "build metadata", false); !ok) return std::unexpected(ok.error());
    version.build = rest;
    rest = {};
  }
  // Catches text after the patch number that begins neither part, such as "x" in "1.2.3x".
  if (!rest.empty()) {
    return std::unexpected("unexpected character " + quoted(rest[0]) + " after patch number");
  }
  return version;
}

}  // namespace tessaflow
