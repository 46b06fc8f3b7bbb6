// The "convert_file" command handler: name test, argument reads, the answer.
#include "src/convert_handler.h"

#include <gtest/gtest.h>

#include "shell/builder.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using shell::Bytes;
using shell::Invoke;
using shell::Json;
using shell::Reply;

// One page call whose replies are recorded, and a converter that records what it was given.
struct Fixture {
  // Held through a shared pointer captured by the responder's lambda, so replies sent through any
  // copy of the responder, shell_hold included, land in the same vector.
  std::shared_ptr<std::vector<Reply>> replies = std::make_shared<std::vector<Reply>>();
  // One entry per converter call, holding input, output, from and to in that order.
  std::vector<std::array<std::string, 4>> conversions;
  // The value the fake converter hands back; a test overwrites it before serve to choose the
  // answer.
  tessaflow::ConvertResult result{true, "转换成功: /tmp/out.docx", "/tmp/out.docx"};
  // The shell keeps its own hold on the pending call while the handler runs, so that a
  // declined call is still open afterwards.
  std::optional<shell::Responder> shell_hold;

  // A copy of the responder goes into shell_hold before the original is moved into the Invoke, so
  // after the handler returns the test can still check answered() and reply through the shell's
  // copy. Each call replaces the previous hold.
  Invoke call(shell::Payload payload, std::string command = "convert_file") {
    shell::Responder responder([r = replies](Reply reply) { r->push_back(std::move(reply)); }, "1", "2");
    shell_hold = responder;
    return Invoke{std::move(command), std::move(payload), std::move(responder), {}};
  }

  tessaflow::Converter converter() {
    // Captures this, so the Fixture must outlive the handler call; the four arguments are recorded
    // and result is returned unchanged.
    return [this](std::string input, std::string output, std::string from, std::string to) {
      conversions.push_back({std::move(input), std::move(output), std::move(from), std::move(to)});
      return result;
    };
  }

  bool serve(shell::Payload payload, std::string command = "convert_file") {
    // Passes on the handler's own result: true when it took the call, whether it answered or
    // rejected, and false when it declined the name.
    return tessaflow::handle_convert_file(call(std::move(payload), std::move(command)), converter());
  }

  // The one rejection text, or nullopt when the call was not answered with exactly one rejection.
  std::optional<std::string> rejection() const {
    if (replies->size() != 1 || replies->front().kind != Reply::Kind::error) return std::nullopt;
    // The error reply carries a JSON-encoded string, so it is parsed before comparing rather than
    // compared as raw text.
    return Json::parse(replies->front().json).get<std::string>();
  }
};

std::string missing(const std::string& key) {
  // The key appears in the prefix and again at the end; for example, missing("to") gives "invalid
  // args `to` for command `convert_file`: command convert_file missing required key to".
  return "invalid args `" + key + "` for command `convert_file`: command convert_file missing required key " + key;
}
std::string bytes_payload(const std::string& key) {
  return "invalid args `" + key + "` for command `convert_file`: command convert_file expected a value for key " + key +
         " but the IPC call used a bytes payload";
}
// found is the value's description as the message shows it, such as "integer `5`", "null" or
// "map".
std::string wrong_type(const std::string& key, const std::string& found) {
  return "invalid args `" + key + "` for command `convert_file`: invalid type: " + found + ", expected a string";
}

struct RejectCase {
  std::string name;
  // The name also becomes the gtest case name through the lambda at the end of the instantiation.
  std::optional<std::string> json;  // unset: a raw-bytes payload
  std::string text;
};

class ConvertFileRejects : public testing::TestWithParam<RejectCase> {};

// The handler owns this name, so it must return true even when it rejects; an empty conversions
// list shows the converter was never reached.
TEST_P(ConvertFileRejects, WithTheFirstFailingArgumentAndRunsNothing) {
  Fixture f;
  const auto& c = GetParam();
  // The byte payload reads as "{}", yet it must get the bytes-payload error rather than the
  // empty-object one, so the payload's kind is what counts, not its content.
  const shell::Payload payload = c.json ? shell::Payload(Json::parse(*c.json)) : shell::Payload(Bytes{'{', '}'});
  EXPECT_TRUE(f.serve(payload));
  EXPECT_EQ(f.rejection(), c.text);
  EXPECT_TRUE(f.conversions.empty());
}

// Keys are read in the order input, output, from, to, and the first failure ends the reading.
// NoInputNoTo therefore reports input although to is also missing, and arrays, strings and null
// all report input as missing.
INSTANTIATE_TEST_SUITE_P(
    Payloads, ConvertFileRejects,
    testing::Values(
        RejectCase{"NoTo", R"({"input":"a","output":"b","from":"md"})", missing("to")},
        RejectCase{"NoInputNoTo", R"({"output":"b","from":"md"})", missing("input")},
        RejectCase{"NoOutput", R"({"input":"a","from":"md","to":"docx"})", missing("output")},
        RejectCase{"NoFrom", R"({"input":"a","output":"b","to":"docx"})", missing("from")},
        RejectCase{"EmptyObject", R"({})", missing("input")},
        RejectCase{"KeysAreCaseSensitive", R"({"Input":"a","output":"b","from":"md","to":"docx"})", missing("input")},
        RejectCase{"Array", R"(["a","b","md","docx"])", missing("input")},
        RejectCase{"String", R"("a")", missing("input")},
        RejectCase{"Null", R"(null)", missing("input")},
        RejectCase{"Bytes", std::nullopt, bytes_payload("input")},
        RejectCase{"InputInteger", R"({"input":5,"output":"b","from":"md","to":"docx"})",
                   wrong_type("input", "integer `5`")},
        RejectCase{"InputNegative", R"({"input":-3,"output":"b","from":"md","to":"docx"})",
                   wrong_type("input", "integer `-3`")},
        RejectCase{"InputFloat", R"({"input":1.5,"output":"b","from":"md","to":"docx"})",
                   wrong_type("input", "floating point `1.5`")},
        RejectCase{"InputNull", R"({"input":null,"output":"b","from":"md","to":"docx"})", wrong_type("input", "null")},
        RejectCase{"OutputTrue", R"({"input":"a","output":true,"from":"md","to":"docx"})",
                   wrong_type("output", "boolean `true`")},
        RejectCase{"FromFalse", R"({"input":"a","output":"b","from":false,"to":"docx"})",
                   wrong_type("from", "boolean `false`")},
        RejectCase{"ToArray", R"({"input":"a","output":"b","from":"md","to":["docx"]})", wrong_type("to", "sequence")},
        RejectCase{"ToObject", R"({"input":"a","output":"b","from":"md","to":{"x":1}})", wrong_type("to", "map")},
        // An earlier bad value wins over a later missing key.
        RejectCase{"FirstFailureOnly", R"({"input":"a","output":7})", wrong_type("output", "integer `7`")}),
    [](const testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

TEST(ConvertFileName, OtherNamesAreDeclinedWithoutAnAnswer) {
  // The name must match byte for byte: a different case, a surrounding space or newline, a shorter
  // name, the empty string and the 13-byte string that keeps a NUL after the 12 letters are all
  // declined.
  for (const std::string& name : std::vector<std::string>{"Convert_file", "convert_file ", " convert_file", "convert", "convert_file\n",
                                 "CONVERT_FILE", "", std::string("convert_file\0", 13)}) {
    Fixture f;
    EXPECT_FALSE(f.serve(Json::parse(R"({"input":"a","output":"b","from":"md","to":"docx"})"), name))
        << "name '" << name << "'";
    EXPECT_TRUE(f.replies->empty()) << "name '" << name << "'";
    EXPECT_TRUE(f.conversions.empty());
  }
}

TEST(ConvertFileName, DecliningLeavesTheCallToTheShell) {
  Fixture f;
  // After declining, the call is still unanswered, so the shell can answer it itself; that error
  // is captured like any other reply.
  EXPECT_FALSE(f.serve(Json::object(), "Convert_file"));
  EXPECT_FALSE(f.shell_hold->answered());
  f.shell_hold->reject("Command Convert_file not found");
  EXPECT_EQ(f.rejection(), "Command Convert_file not found");
}

TEST(ConvertFileAnswer, PassesTheArgumentsInOrderAndAnswersWithTheResult) {
  Fixture f;
  // The message holds a newline, quotes and a backslash, and the expected JSON shows them escaped.
  // A failed conversion is still answered as a json reply carrying success false, not as an error.
  f.result = {false, "转换失败: line1\n\"quoted\" C:\\dir", ""};
  // Member order does not matter; other members are ignored.
  EXPECT_TRUE(f.serve(Json::parse(
      R"({"to":"docx","extra":[1,2],"from":"md","output":"/tmp/o ut.docx","input":"/tmp/文档.md","input2":5})")));
  ASSERT_EQ(f.conversions.size(), 1u);
  EXPECT_EQ(f.conversions[0], (std::array<std::string, 4>{"/tmp/文档.md", "/tmp/o ut.docx", "md", "docx"}));
  ASSERT_EQ(f.replies->size(), 1u);
  EXPECT_EQ(f.replies->front().kind, Reply::Kind::json);
  EXPECT_EQ(f.replies->front().json,
            R"({"success":false,"message":"转换失败: line1\n\"quoted\" C:\\dir","output_path":""})");
}

TEST(ConvertFileAnswer, EmptyStringsAreAccepted) {
  Fixture f;
  // Empty strings still count as strings, so they reach the converter unchanged.
  EXPECT_TRUE(f.serve(Json::parse(R"({"input":"","output":"","from":"","to":""})")));
  ASSERT_EQ(f.conversions.size(), 1u);
  EXPECT_EQ(f.conversions[0], (std::array<std::string, 4>{"", "", "", ""}));
  EXPECT_EQ(f.replies->size(), 1u);
}

TEST(ConvertFileAnswer, HandlerObjectAndShimRunTheRealConversion) {
  // Empty format names are refused by the conversion itself before any program is run.
  const std::string expected = R"({"success":false,"message":"不支持的格式:  -> ","output_path":""})";
  const auto payload = Json::parse(R"({"input":"","output":"","from":"","to":""})");
  // Round 0 calls the handler object and round 1 the shim; both must produce the same single json
  // reply.
  for (int entry = 0; entry < 2; ++entry) {
    Fixture f;
    const bool handled = entry == 0 ? tessaflow::convert_file_handler{}(f.call(payload))
                                    : tessaflow::convert_file_handler_shim(f.call(payload));
    EXPECT_TRUE(handled);
    ASSERT_EQ(f.replies->size(), 1u);
    EXPECT_EQ(f.replies->front().kind, Reply::Kind::json);
    EXPECT_EQ(f.replies->front().json, expected);
  }
  Fixture f;
  // The handler object declines a foreign name just as handle_convert_file does, sending nothing.
  EXPECT_FALSE(tessaflow::convert_file_handler{}(f.call(payload, "Convert_file")));
  EXPECT_TRUE(f.replies->empty());
}

TEST(ConvertFileAnswer, FitsTheShellsHandlerType) {
  // Assigning to shell::CommandHandler shows the object fits the shell's handler type, and the
  // static_assert shows it holds no state.
  const shell::CommandHandler handler = tessaflow::convert_file_handler{};
  static_assert(std::is_empty_v<tessaflow::convert_file_handler>);
  Fixture f;
  // The argument checks still apply through the stored handler: an integer input is rejected with
  // the usual type message.
  EXPECT_TRUE(handler(f.call(Json::parse(R"({"input":1})"))));
  EXPECT_EQ(f.rejection(), wrong_type("input", "integer `1`"));
}

}  // namespace
