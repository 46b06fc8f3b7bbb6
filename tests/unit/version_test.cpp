/*
 * Checks tessaflow::parse_version. Every part of a valid version must be kept, and the value must
 * write back to the identical text. Malformed text must be refused with a non-empty reason, and
 * some reasons must name the fault. Numeric parts cover the full unsigned 64-bit range.
 */
#include "config/version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct GoodCase {
  std::string text;
  shell::Version expected;
};

// Expected values are major, minor, patch, pre-release, build. 18446744073709551615 is 2^64-1, the
// largest accepted part.
TEST(ParseVersion, AcceptsValidVersionsAndKeepsEveryPart) {
  const GoodCase cases[] = {
      {"1.0.0", {1, 0, 0, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.2.3-alpha.1+build.5", {1, 2, 3, "alpha.1", "build.5"}},
      {"1.0.0+meta", {1, 0, 0, "", "meta"}},
      {"1.0.0-rc.1", {1, 0, 0, "rc.1", ""}},
      {"1.0.0-0", {1, 0, 0, "0", ""}},
      {"1.0.0-x-y.0a", {1, 0, 0, "x-y.0a", ""}},
      {"1.0.0--", {1, 0, 0, "-", ""}},
      // Build identifiers may have leading zeros; pre-release numbers may not.
      {"1.0.0+build.007", {1, 0, 0, "", "build.007"}},
      {"1.0.0-0a.01b", {1, 0, 0, "0a.01b", ""}},
      {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, "", ""}},
      {"0.18446744073709551615.18446744073709551615",
       {0, 18446744073709551615ULL, 18446744073709551615ULL, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = tessaflow::parse_version(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
    // to_string must reproduce the input exactly, so no part may be normalised away.
    EXPECT_EQ(parsed->to_string(), c.text);
  }
}

// Leading zeros in numbers, empty identifiers, characters outside letters, digits and hyphen,
// stray whitespace and values past 2^64-1 are all refused.
TEST(ParseVersion, RejectsMalformedVersionsWithAReason) {
  const std::string cases[] = {
      "",
      "1",
      "1.0",
      "1.0.",
      "1..0",
      ".1.0.0",
      "01.0.0",
      "1.00.0",
      "1.0.00",
      "1.0.0x",
      "1.0.0 ",
      " 1.0.0",
      "v1.0.0",
      "1.0.0.0",
      "1.0.-1",
      "1.0.0-",
      "1.0.0+",
      "1.0.0-+meta",
      "1.0.0-alpha+",
      "1.0.0-alpha..1",
      "1.0.0-alpha.",
      "1.0.0-.alpha",
      "1.0.0-01",
      "1.0.0-alpha.01",
      "1.0.0-al_pha",
      "1.0.0+a+b",
      "1.0.0+a..b",
      "1.0.0-\xc3\xa9",
      "18446744073709551616.0.0",
      "0.0.99999999999999999999",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto parsed = tessaflow::parse_version(text);
    ASSERT_FALSE(parsed.has_value()) << parsed->to_string();
    EXPECT_FALSE(parsed.error().empty());
  }
}

// Each `word` need only occur somewhere in the error: 18446744073709551616 is 2^64, one past the
// limit, hence "exceeds".
TEST(ParseVersion, ErrorNamesTheFault) {
  const struct {
    std::string text;
    std::string word;
  } cases[] = {
      {"01.0.0", "leading zero"},
      {"1.0", "end of input"},
      {"18446744073709551616.0.0", "exceeds"},
      {"1.0.0x", "'x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = tessaflow::parse_version(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find(c.word), std::string::npos) << parsed.error();
  }
}

}  // namespace
