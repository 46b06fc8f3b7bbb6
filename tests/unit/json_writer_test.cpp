// The JSON writer and the JSON form of a conversion result.
#include "src/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <string>

#include "src/convert_handler.h"

namespace {

using tessaflow::append_json_string;
using tessaflow::convert_result_json;
using tessaflow::ConvertResult;

// Starts from an empty buffer, so the result is only the quoted, escaped form of text.
std::string as_json(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// One input and the exact output expected for it, quotes included.
struct EscapeCase {
  std::string text;
  std::string json;
};

class JsonStringEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringEscape, WritesExactly) { EXPECT_EQ(as_json(GetParam().text), GetParam().json); }

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringEscape,
    testing::Values(EscapeCase{"", R"("")"}, EscapeCase{"plain", R"("plain")"},
                    EscapeCase{"a\"b", R"("a\"b")"}, EscapeCase{"C:\\Users\\x", R"("C:\\Users\\x")"},
                    EscapeCase{"line1\nline2", R"("line1\nline2")"},
                    EscapeCase{"\b\t\n\f\r", R"("\b\t\n\f\r")"}, EscapeCase{"\x1b[0m", R"("\u001b[0m")"},
                    EscapeCase{std::string("a\0b", 3), R"("a\u0000b")"},
                    EscapeCase{"\x0b", R"("\u000b")"},
                    // Kept as they are: solidus, DEL and every non-ASCII character.
                    EscapeCase{"/tmp/a.docx", R"("/tmp/a.docx")"}, EscapeCase{"\x7f", "\"\x7f\""},
                    EscapeCase{"转换成功", "\"转换成功\""}, EscapeCase{"\U0001F600", "\"\U0001F600\""},
                    EscapeCase{"\u2028\u2029", "\"\u2028\u2029\""},
                    EscapeCase{"\"\\\"", R"("\"\\\"")"}));

TEST(JsonStringEscape, EveryControlCharacter) {
  // Entry c is the expected escape for character c. The five characters with short forms use them,
  // and the other 27 use lowercase four-digit hex.
  const char* const expected[32] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (int c = 0; c < 0x20; ++c) {
    // Surrounded by plain text, so that a wrong run boundary would show.
    const std::string text = "x" + std::string(1, static_cast<char>(c)) + "y";
    EXPECT_EQ(as_json(text), "\"x" + std::string(expected[c]) + "y\"") << "character " << c;
  }
  // Space, the first character above the control range, is written unchanged.
  EXPECT_EQ(as_json(" "), "\" \"");
}

TEST(JsonStringEscape, AppendsToWhatTheBufferHolds) {
  std::string out = "[";
  // Output is appended after whatever the buffer holds, so calls can build a larger document in
  // one buffer.
  append_json_string(out, "a");
  out += ",";
  append_json_string(out, "\n");
  EXPECT_EQ(out, R"(["a","\n")");
}

// Random text from code points of every class the escaping distinguishes.
std::string random_utf8(std::mt19937& rng) {
  // The points sit on each side of the boundaries between UTF-8 encoded lengths, up to the highest
  // code point. Also included are the escaped characters, slash and DEL.
  static const std::uint32_t kSpecial[] = {0x00, 0x08, 0x09, 0x0a, 0x0c, 0x0d, 0x1b, 0x1f, '"', '\\', '/', 0x7f, 0x80, 0x7ff,
                                           0x800, 0xfffd, 0xffff, 0x10000, 0x10ffff, 0x4e2d};
  std::uniform_int_distribution<int> length(0, 40);
  // Kind 0 picks a special point, kinds 1 to 4 pick one of the four encoded lengths, and kind 5
  // picks a control character. Control characters therefore come up more often than a uniform draw
  // would give.
  std::uniform_int_distribution<int> kind(0, 5);
  std::string out;
  for (int n = length(rng); n > 0; --n) {
    std::uint32_t cp = 0;
    switch (kind(rng)) {
      case 0: cp = kSpecial[std::uniform_int_distribution<std::size_t>(0, std::size(kSpecial) - 1)(rng)]; break;
      case 1: cp = std::uniform_int_distribution<std::uint32_t>(0, 0x7f)(rng); break;
      case 2: cp = std::uniform_int_distribution<std::uint32_t>(0x80, 0x7ff)(rng); break;
      case 3: cp = std::uniform_int_distribution<std::uint32_t>(0x800, 0xffff)(rng); break;
      case 4: cp = std::uniform_int_distribution<std::uint32_t>(0x10000, 0x10ffff)(rng); break;
      default: cp = std::uniform_int_distribution<std::uint32_t>(0, 0x1f)(rng); break;
    }
    if (cp >= 0xd800 && cp <= 0xdfff) cp = 0xfffd;  // surrogates are not characters
    // This is standard UTF-8 encoding. For example, 0x4e2d is below 0x10000, so it takes three
    // bytes: 0xe0|0x4 = 0xe4, then 0x80|0x38 = 0xb8, then 0x80|0x2d = 0xad.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  return out;
}

TEST(ConvertResultJson, RandomTextsParseBackUnchanged) {
  // A fixed seed makes every run draw the same 2000 results, so a failure can be replayed.
  std::mt19937 rng(20240601);
  for (int round = 0; round < 2000; ++round) {
    const ConvertResult result{round % 2 == 0, random_utf8(rng), random_utf8(rng)};
    const std::string json = convert_result_json(result);
    SCOPED_TRACE(json);
    const auto parsed = nlohmann::json::parse(json);
    // Exactly three members means the writer adds no key beyond success, message and output_path.
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed.at("success"), result.success);
    EXPECT_EQ(parsed.at("message"), result.message);
    EXPECT_EQ(parsed.at("output_path"), result.output_path);
    // Control characters never appear raw in the text.
    EXPECT_EQ(json.find_first_of(std::string_view("\n\t\r", 3)), std::string::npos);
  }
}

// Members come in the order success, message, output_path with no whitespace. Non-ASCII text is
// written raw, and only quotes, backslashes and control characters are escaped.
TEST(ConvertResultJson, ExactForms) {
  EXPECT_EQ(convert_result_json({true, "转换成功: /tmp/a.docx", "/tmp/a.docx"}),
            R"({"success":true,"message":"转换成功: /tmp/a.docx","output_path":"/tmp/a.docx"})");
  EXPECT_EQ(convert_result_json({false, "转换失败: ", ""}), R"({"success":false,"message":"转换失败: ","output_path":""})");
  EXPECT_EQ(convert_result_json({false, "转换失败: pandoc: \"a.md\" not found\nC:\\x", ""}),
            R"({"success":false,"message":"转换失败: pandoc: \"a.md\" not found\nC:\\x","output_path":""})");
}

TEST(JsonObjectWriter, MembersInOrderWithoutWhitespace) {
  std::string out;
  // A writer closed with no members still yields a complete empty object.
  tessaflow::JsonObjectWriter(out).close();
  EXPECT_EQ(out, "{}");
  out.clear();
  // Members keep call order, so "b" comes before "a", and keys are escaped like string values.
  tessaflow::JsonObjectWriter(out).string("k\"ey", "v").boolean("b", false).boolean("a", true).close();
  EXPECT_EQ(out, R"({"k\"ey":"v","b":false,"a":true})");
}

}  // namespace
