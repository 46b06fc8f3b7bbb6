// JSON text on the request path: the parse agrees with nlohmann's, bounds the depth and never
// recurses; the writer agrees with nlohmann's dump and writes bad UTF-8 as U+FFFD.
#include "shell/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Json = nlohmann::json;
using shell::JsonError;
using shell::parse_json;

// Builds depth opening brackets followed by as many closing ones, so nested(3) gives "[[[]]]",
// three levels deep; open and close let a caller use another bracket pair.
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

// Builds depth objects, each holding the next under the key "a" and the innermost holding 1:
// objects(2) gives {"a":{"a":1}}, which is two levels deep.
std::string objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "1" + std::string(depth, '}');
}

// Valid texts: the parse gives what nlohmann's parse gives, number kinds included.
TEST(ParseJson, AgreesWithNlohmannOnValidTexts) {
  // The texts include integers at and just past the unsigned and signed 64-bit limits, an exponent
  // that underflows, a duplicated key, every escape, surrogate pairs and raw multibyte text.
  for (const char* text : {
           "null", "true", "false", " \t\r\n 0 ", "-0", "12", "-12", "18446744073709551615",
           "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1.5", "-2.5e-3",
           "1E-400", "[]", "{}", "[1,[2,[3]],{}]", R"({"b":1,"a":[true,null],"b":2})",
           R"("plain")", R"("esc \" \\ \/ \b \f \n \r \t")", R"("\u00e9\u4e2d\ud83d\ude00")",
           "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"", R"({"":"", "k" : [ "v" , 1 ] })",
       }) {
    auto got = parse_json(text);
    ASSERT_TRUE(got) << text;
    Json expected = Json::parse(text);
    EXPECT_EQ(*got, expected) << text;
    // The kind is checked on its own because nlohmann's equality treats numbers of different kinds
    // as equal when their values match, so an integer parsed as a float would pass the line above.
    EXPECT_EQ(got->type(), expected.type()) << text;
  }
}

struct Bad {
  std::string text;
  JsonError error;
};

TEST(ParseJson, RefusesInvalidTextsAndNestingBeyondTheBound) {
  // Depth 513 is one past the bound that the next test shows is accepted at 512. "1E400" is
  // refused because it overflows, while "1E-400" in the valid list only underflows.
  const Bad rows[] = {
      {"", JsonError::invalid},
      {"[1,]", JsonError::invalid},
      {"{\"a\" 1}", JsonError::invalid},
      {"{1:2}", JsonError::invalid},
      {"01", JsonError::invalid},
      {"1.", JsonError::invalid},
      {"-", JsonError::invalid},
      {"tru", JsonError::invalid},
      {"[1] 2", JsonError::invalid},
      {"\"open", JsonError::invalid},
      {"\"a\x01\"", JsonError::invalid},              // raw control character
      {"\"\\x\"", JsonError::invalid},                // unknown escape
      {"\"\\ud800\"", JsonError::invalid},            // lone high surrogate
      {"\"\\udc00\"", JsonError::invalid},            // lone low surrogate
      {"\"\xFF\"", JsonError::invalid},               // not UTF-8
      {"\"\xC0\xAF\"", JsonError::invalid},           // overlong
      {"\"\xED\xA0\x80\"", JsonError::invalid},       // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", JsonError::invalid},   // above U+10FFFF
      {"{\"\xFF\":1}", JsonError::invalid},           // in a key
      {nested(513), JsonError::too_deep},
      {"1E400", JsonError::invalid},                  // overflows a double
      {objects(513), JsonError::too_deep},
      {nested(150000), JsonError::too_deep},
      {std::string(150000, '['), JsonError::too_deep},  // never closed: still the depth
  };
  for (const auto& row : rows) {
    auto got = parse_json(row.text);
    // Messages show only the first 40 characters, since some texts here are 150000 characters
    // long.
    ASSERT_FALSE(got) << row.text.substr(0, 40);
    EXPECT_EQ(got.error(), row.error) << row.text.substr(0, 40);
  }
}

// The bound is 512 and counts arrays and objects alike. Each "{\"a\":[" opens two levels, so 256
// of them reach 512 and parse; one more outer array makes 513 and is refused. The second argument
// lowers the bound, so three levels against 2 fail.
TEST(ParseJson, TheBoundIsInclusiveAndMixedContainersCount) {
  EXPECT_TRUE(parse_json(nested(512)));
  EXPECT_TRUE(parse_json(objects(512)));
  std::string mixed;
  for (int i = 0; i < 256; ++i) mixed += "{\"a\":[";
  std::string closing;
  for (int i = 0; i < 256; ++i) closing += "]}";
  EXPECT_TRUE(parse_json(mixed + closing));
  EXPECT_EQ(parse_json("[" + mixed + closing + "]").error(), JsonError::too_deep);
  EXPECT_EQ(parse_json(nested(3), 2).error(), JsonError::too_deep);
}

TEST(WriteJson, AgreesWithNlohmannDump) {
  for (const char* text : {
           R"(null)", R"([true,false,0,-7,18446744073709551615,1.5,1e+100,0.1])",
           R"({"z":{"y":[]},"a":"\"\\\b\f\n\r\t\u0001\u001b\u007f/","":{}})",
           "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xE2\x80\xA8\"", R"([[[[{}]]]])",
       }) {
    // Both writers see the same parsed value, so key order and number forms come from nlohmann's
    // storage of it, not from the text as written.
    Json value = Json::parse(text);
    EXPECT_EQ(shell::json_text(value), value.dump()) << text;
  }
}

TEST(WriteJson, WritesEveryBadByteInStringsAndKeysAsReplacement) {
  // Each bad byte is replaced on its own. The two-byte overlong sequence gives two replacements,
  // the cut-off two-byte tail gives two, and the three-byte encoded surrogate gives three.
  const std::string r = "\xEF\xBF\xBD";
  struct Row {
    std::string raw;
    std::string written;
  } rows[] = {
      {"\xFF", "\"" + r + "\""},
      {"plugin:fs\xC0\xAF", "\"plugin:fs" + r + r + "\""},
      {"a\xE4\xB8", "\"a" + r + r + "\""},  // cut short at the end
      {"\xED\xA0\x80z", "\"" + r + r + r + "z\""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(shell::json_text(Json(row.raw)), row.written);
    // lossy_utf8 must give the writer's string body, that is, the written form without its two
    // quotes.
    EXPECT_EQ(shell::lossy_utf8(row.raw), row.written.substr(1, row.written.size() - 2));
    EXPECT_FALSE(shell::is_utf8(row.raw));
    Json object = Json::object();
    // The raw text is used as both key and value, so that keys are shown to get the same
    // replacement as values.
    object[row.raw] = row.raw;
    EXPECT_EQ(shell::json_text(object), "{" + row.written + ":" + row.written + "}");
  }
  EXPECT_TRUE(shell::is_utf8("plain \xC3\xA9"));
}

TEST(WriteJson, DeepValuesAreWrittenWithoutRecursion) {
  Json deep = Json::array();
  Json* inner = &deep;
  // 200000 arrays inside the outer one give 200001 levels. That is far past the parse bound, so
  // the writer has to cope with depths the parser would refuse.
  for (int i = 0; i < 200000; ++i) {
    inner->push_back(Json::array());
    // inner is taken again from the array it has just filled, and that array is never changed
    // afterwards, so the pointer stays valid.
    inner = &inner->back();
  }
  std::string text = shell::json_text(deep);
  EXPECT_EQ(text, nested(200001));
}

}  // namespace
