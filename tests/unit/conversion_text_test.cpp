// Format table and the text helpers used by the converter lookup.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "src/unicode.h"
#include "src/conversion.h"

namespace {

using namespace std::string_literals;
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Every accepted name must pass is_supported_format and normalize to its converter name, so
// aliases such as "md" and "markdown" both end at "markdown", and "txt" ends at "plain".
TEST(FormatTable, AcceptedNamesMapToConverterNames) {
  const std::pair<const char*, const char*> table[] = {
      {"md", "markdown"}, {"markdown", "markdown"},
      {"txt", "plain"},   {"tex", "latex"},
      {"latex", "latex"}, {"html", "html"},
      {"docx", "docx"},   {"pdf", "pdf"},
      {"odt", "odt"},     {"rtf", "rtf"},
      {"epub", "epub"},   {"rst", "rst"},
      {"org", "org"},     {"mediawiki", "mediawiki"},
      {"csv", "csv"},     {"json", "json"},
  };
  for (const auto& [name, converter] : table) {
    EXPECT_TRUE(tessaflow::is_supported_format(name)) << name;
    EXPECT_EQ(tessaflow::normalize_format(name), converter) << name;
  }
}

// Matching is exact on the bytes: a case change, surrounding whitespace, a trailing newline or a
// near miss rejects the name, and normalize_format then returns the input unchanged.
TEST(FormatTable, OtherNamesAreRejectedAndLeftUnchanged) {
  // The s suffix keeps the embedded NUL, so "md\0" stays three bytes instead of shrinking to the
  // accepted "md". The converter name "plain" is not itself an accepted input name.
  for (const std::string& name : {"MD"s, "Markdown"s, "PDF"s, " md"s, "md "s, "md\n"s, ""s,
                                  "plain"s, "doc"s, "htm"s, "md\0"s, "tx"s}) {
    EXPECT_FALSE(tessaflow::is_supported_format(name)) << name;
    EXPECT_EQ(tessaflow::normalize_format(name), name);
  }
}

// Any occurrence of the exact lower-case byte run counts, anywhere in the text. A case change, a
// missing letter or an inserted space defeats it, and the empty string never matches.
TEST(ContainsPandoc, IsACaseSensitiveSubstringTest) {
  const std::pair<std::string_view, bool> table[] = {
      {"pandoc", true},  {"jgm.pandoc_8we", true}, {"xpandoc", true}, {"pandocpandoc", true},
      {"Pandoc", false}, {"PANDOC", false},        {"pandc", false},  {"pan doc", false},
      {"", false},       {"pando", false},
  };
  for (const auto& [text, expected] : table)
    EXPECT_EQ(tessaflow::contains_pandoc(text), expected) << text;
}

// Each maximal prefix of a well-formed sequence that cannot be completed becomes one R, and a byte
// that cannot start or continue one gets its own R. For example, E2 82 followed by x gives R +
// "x": the two bytes form one broken prefix, and x starts fresh.
TEST(DecodeUtf8Lossy, ReplacesEachMaximalSubpart) {
  const std::pair<std::string, std::string> table[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80", "\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80"},
      {"a\0b"s, "a\0b"s},
      {"\xEF\xBF\xBD", R},  // a real U+FFFD stays one
      // The example of the Unicode standard: F1 80 80 | E1 80 | C2 | 80 | 80 | BF.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xC0\xAF", R + R},  // overlong lead bytes are never valid
      {"\xC1\xBF", R + R},
      {"\xE0\x80\x80", R + R + R},       // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},       // surrogate
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},  // last code point before the surrogates
      {"\xF0\x8F\xBF\xBF", R + R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"\xF5\x80", R + R},
      {"\xFE\xFF", R + R},
      {"\xE2\x82", R},  // truncated at the end: one replacement
      {"\xE2\x82x", R + "x"},
      {"\xF0\x9F\x98"
       "A",
       R + "A"},
      {"\xF0\x9F\x98\xE4\xBD\xA0", R + "\xE4\xBD\xA0"},
      {"\xC3", R},
      {"x\xC3\xA9\x80", "x\xC3\xA9" + R},
  };
  // R itself is well-formed, so the row holding its three bytes decodes to the same bytes.
  for (const auto& [bytes, text] : table) {
    EXPECT_EQ(tessaflow::decode_utf8_lossy(bytes), text) << testing::PrintToString(bytes);
    // Validity follows from the same table: input is valid exactly when lossy decoding leaves it
    // byte-for-byte unchanged.
    EXPECT_EQ(tessaflow::is_valid_utf8(bytes), bytes == text) << testing::PrintToString(bytes);
  }
}

// The list mixes single-byte ASCII controls with multi-byte Unicode white-space characters, so
// trimming must decode whole characters rather than test single bytes.
TEST(TrimWhitespace, RemovesTheWhiteSpaceCharactersAtBothEnds) {
  const std::string white[] = {
      "\t",           "\n",           "\v",
      "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80",
  };
  // Doubling w at the front checks that trimming repeats until a non-white character appears,
  // while the inner space of "pan doc" survives.
  for (const auto& w : white) {
    EXPECT_EQ(tessaflow::trim_whitespace(w + w + "/usr/bin/pan doc" + w), "/usr/bin/pan doc")
        << testing::PrintToString(w);
    // Input made only of white space trims to the empty string.
    EXPECT_EQ(tessaflow::trim_whitespace(w), "") << testing::PrintToString(w);
  }
}

TEST(TrimWhitespace, KeepsCharactersWithoutTheWhiteSpaceProperty) {
  const std::string kept[] = {
      "\x1C",
      "\x1F",
      "\x1E",          // separators that some libraries count as space
      "\xE2\x80\x8B",  // zero width space
      "\xEF\xBB\xBF",  // byte order mark
      "\xE1\xA0\x8E",  // Mongolian vowel separator
      "\xE2\x81\xA0",  // word joiner
      std::string("\0", 1),
  };
  // The outer spaces are removed, but trimming stops at k because k is not white space, so k is
  // kept at both edges.
  for (const auto& k : kept)
    EXPECT_EQ(tessaflow::trim_whitespace(" " + k + "x" + k + " "), k + "x" + k)
        << testing::PrintToString(k);
  EXPECT_EQ(tessaflow::trim_whitespace(""), "");
  // White space between other characters is kept, including a multi-byte one from the list above.
  EXPECT_EQ(tessaflow::trim_whitespace("a \xE3\x80\x80 b"), "a \xE3\x80\x80 b");
}

// Lowering can change byte length: a two-byte capital becomes three bytes, an i plus a combining
// mark.
TEST(ToLower, UsesTheDefaultLowerCaseMapping) {
  const std::pair<std::string, std::string> table[] = {
      {"JohnMacFarlane.PANDOC", "johnmacfarlane.pandoc"},
      {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},                  // À É
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ: i + combining dot
      {"\xEF\xBC\xB0\xEF\xBC\xA1", "\xEF\xBD\x90\xEF\xBD\x81"},  // fullwidth P A
      {R, R},
      {"", ""},
  };
  // Text that to_lower cannot map stays as it is, so R passes through and the empty string stays
  // empty.
  for (const auto& [text, lower] : table) EXPECT_EQ(tessaflow::to_lower(text), lower) << text;
  // Fullwidth letters lower-case to fullwidth letters, never to "pandoc".
  EXPECT_FALSE(tessaflow::contains_pandoc(
      tessaflow::to_lower("\xEF\xBC\xB0\xEF\xBC\xA1\xEF\xBC\xAE\xEF\xBC\xA4\xEF\xBC\xAF\xEF\xBC\xA3")));
}

}  // namespace
