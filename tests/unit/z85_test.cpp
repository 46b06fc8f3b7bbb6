/*
 * Unit tests for shell/builder.h. Z85 encoding is checked against a reference vector, range edges
 * and bad lengths; invoke keys for length, alphabet and freshness; the builder for service order
 * and its default and replaced handlers; BuildError for its escaped debug form.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "shell/builder.h"

namespace {

// The 85 Z85 digit characters, used to check that every key character is a legal digit.
constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Eight bytes form two four-byte groups, and each group encodes to five characters, giving ten.
TEST(Z85, EncodesTheReferenceVector) {
  const unsigned char bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(shell::z85_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes)),
            "HelloWorld");
}

TEST(Z85, EncodesGroupsBigEndianAtTheEdgesOfTheRange) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {std::string(4, '\0'), "00000"},
      {std::string(4, '\xff'), "%nSc0"},  // 2^32-1 = 84*85^4 + ...; the largest group
      {std::string("\x00\x00\x00\x01", 4), "00001"},
      {std::string("\x00\x00\x00\x55", 4), "00010"},  // 85 carries into the next digit
      {"", ""},
  };
  // Streaming the input length identifies which case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(shell::z85_encode(c.bytes), c.text) << "length " << c.bytes.size();
  }
}

// Three and five bytes both leave a partial group, so each call must throw.
TEST(Z85, RefusesALengthThatIsNotAMultipleOfFour) {
  EXPECT_THROW(shell::z85_encode("abc"), std::invalid_argument);
  EXPECT_THROW(shell::z85_encode("abcde"), std::invalid_argument);
}

TEST(InvokeKey, IsTwentyAlphabetCharactersAndFreshOnEveryDraw) {
  std::set<std::string> seen;
  // A repeated key would leave the set with fewer than 64 entries.
  for (int i = 0; i < 64; ++i) {
    auto key = shell::draw_invoke_key();
    ASSERT_TRUE(key.has_value()) << key.error();
    ASSERT_EQ(key->size(), 20u);
    for (char c : *key) EXPECT_NE(kAlphabet.find(c), std::string_view::npos) << "character " << c;
    seen.insert(*key);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// Each create draws its own key, so two builders differ, and a fresh handler returns false for the
// call.
TEST(InvokeKey, BuilderDrawsItsOwnKeyAndDeclinesByDefault) {
  auto a = shell::Builder::create();
  auto b = shell::Builder::create();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->invoke_key().size(), 20u);
  EXPECT_NE(a->invoke_key(), b->invoke_key());
  ASSERT_TRUE(a->handler());
  shell::Invoke call{"convert_file", shell::Json::object(), shell::Responder({}, "1", "2"), {}};
  EXPECT_FALSE(a->handler()(std::move(call)));
}

TEST(Builder, KeepsServicesInRegistrationOrderAndReplacesTheHandler) {
  auto builder = shell::Builder::create();
  ASSERT_TRUE(builder);
  builder->service(shell::Service{"dialog", {}, {}, {}}).service(shell::Service{"fs", {}, {}, {}});
  // This lambda replaces the default handler, which returns false.
  builder->command_handler([](shell::Invoke) { return true; });
  ASSERT_EQ(builder->services().size(), 2u);
  EXPECT_EQ(builder->services()[0].name, "dialog");
  EXPECT_EQ(builder->services()[1].name, "fs");
  shell::Invoke call{"anything", shell::Json::object(), shell::Responder({}, "1", "2"), {}};
  EXPECT_TRUE(builder->handler()(std::move(call)));
}

// Quotes, backslashes and newlines in the message each come out backslash-escaped inside the
// quoted field.
TEST(BuildError, DebugFormQuotesAndEscapesTheMessage) {
  EXPECT_EQ((shell::BuildError{"no display"}).debug(), "BuildError { message: \"no display\" }");
  EXPECT_EQ((shell::BuildError{"say \"hi\"\\\n"}).debug(),
            "BuildError { message: \"say \\\"hi\\\"\\\\\\n\" }");
}

}  // namespace
