// The argument read and the responder of one page call.
#include "shell/invoke.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using shell::Bytes;
using shell::Invoke;
using shell::Json;
using shell::Reply;
using shell::Responder;

// A responder whose sink keeps every reply it is handed.
struct Recorder {
  // The replies live behind a shared pointer that every responder's sink captures, so they outlive
  // the Responder and its copies; a reply sent when a responder is destroyed still lands here and
  // can be read after the responder's scope has closed.
  std::shared_ptr<std::vector<Reply>> replies = std::make_shared<std::vector<Reply>>();
  Responder responder() const {
    // "11" and "12" are the ids the responder reports through callback() and error(); the test on
    // answering once checks both after the call is answered.
    return Responder([r = replies](Reply reply) { r->push_back(std::move(reply)); }, "11", "12");
  }
};

// The default command "convert_file" is the name that missing() and wrong_type() put into their
// expected text, so a test that passes another command has to spell out its own expected text.
Invoke make_call(shell::Payload payload, const Recorder& recorder, std::string command = "convert_file") {
  return Invoke{std::move(command), std::move(payload), recorder.responder(), {}};
}

// Expected text when the key is absent or the payload is not an object, e.g. missing("input")
// gives "invalid args `input` for command `convert_file`: command convert_file missing required
// key input".
std::string missing(const std::string& key) {
  return "invalid args `" + key + "` for command `convert_file`: command convert_file missing required key " + key;
}

// `found` is the wording for the value that was sent, such as "integer `5`", "null", "sequence" or
// "map"; the rest of the text is the same for every type.
std::string wrong_type(const std::string& key, const std::string& found) {
  return "invalid args `" + key + "` for command `convert_file`: invalid type: " + found + ", expected a string";
}

struct StringArgCase {
  const char* payload;  // JSON text
  std::string expected_error;
};

class StringArgRead : public testing::TestWithParam<StringArgCase> {};

// The value is printed only when the read wrongly succeeds; a successful or failed read must never
// send a reply on its own.
TEST_P(StringArgRead, RejectsWithThePageFacingText) {
  Recorder recorder;
  const Invoke call = make_call(Json::parse(GetParam().payload), recorder);
  auto value = call.arg<std::string>("input");
  ASSERT_FALSE(value.has_value()) << *value;
  EXPECT_EQ(value.error(), GetParam().expected_error);
  EXPECT_TRUE(recorder.replies->empty()) << "an argument read must not answer the call";
}

// The cases cover every JSON type stored at the key, including the largest unsigned 64-bit value,
// which is printed whole. "Input" and "input " count as missing, so keys must match exactly. A
// payload that is not an object reports a missing key, not a type error.
INSTANTIATE_TEST_SUITE_P(
    Found, StringArgRead,
    testing::Values(StringArgCase{R"({"input":5})", wrong_type("input", "integer `5`")},
                    StringArgCase{R"({"input":-3})", wrong_type("input", "integer `-3`")},
                    StringArgCase{R"({"input":0})", wrong_type("input", "integer `0`")},
                    StringArgCase{R"({"input":18446744073709551615})",
                                  wrong_type("input", "integer `18446744073709551615`")},
                    StringArgCase{R"({"input":1.5})", wrong_type("input", "floating point `1.5`")},
                    StringArgCase{R"({"input":-0.25})", wrong_type("input", "floating point `-0.25`")},
                    StringArgCase{R"({"input":true})", wrong_type("input", "boolean `true`")},
                    StringArgCase{R"({"input":false})", wrong_type("input", "boolean `false`")},
                    StringArgCase{R"({"input":null})", wrong_type("input", "null")},
                    StringArgCase{R"({"input":["a"]})", wrong_type("input", "sequence")},
                    StringArgCase{R"({"input":[]})", wrong_type("input", "sequence")},
                    StringArgCase{R"({"input":{"a":"b"}})", wrong_type("input", "map")},
                    StringArgCase{R"({})", missing("input")},
                    StringArgCase{R"({"Input":"a","input ":"b"})", missing("input")},
                    StringArgCase{R"(["input"])", missing("input")},
                    StringArgCase{R"("input")", missing("input")},
                    StringArgCase{R"(null)", missing("input")},
                    StringArgCase{R"(7)", missing("input")}));

// Escaped quotes come back unescaped, and an empty string is a present value rather than a missing
// one; reading copies the text and leaves the payload equal to what was parsed.
TEST(StringArgReadValue, CopiesTheMemberTextAndLeavesThePayloadAlone) {
  Recorder recorder;
  const Json body = Json::parse(R"({"input":"/tmp/a \"b\".md","empty":"","other":1})");
  const Invoke call = make_call(body, recorder);
  EXPECT_EQ(call.arg<std::string>("input").value(), "/tmp/a \"b\".md");
  EXPECT_EQ(call.arg<std::string>("empty").value(), "");
  EXPECT_EQ(std::get<Json>(call.payload), body);
}

// The command name in both places of the text comes from the call itself, here other_cmd.
TEST(StringArgReadValue, NamesTheKeyAndTheCommandAsSent) {
  Recorder recorder;
  const Invoke call = make_call(Json::object(), recorder, "other_cmd");
  EXPECT_EQ(call.arg<std::string>("to").error(),
            "invalid args `to` for command `other_cmd`: command other_cmd missing required key to");
}

// With a bytes payload every key fails with the same wording, whatever the bytes hold.
TEST(StringArgReadValue, BytesPayloadFailsForEveryKey) {
  Recorder recorder;
  const Invoke call = make_call(Bytes{'{', '}'}, recorder);
  for (const std::string key : {"input", "output", "from", "to"}) {
    EXPECT_EQ(call.arg<std::string>(key).error(),
              "invalid args `" + key + "` for command `convert_file`: command convert_file expected a value for key " +
                  key + " but the IPC call used a bytes payload");
  }
  // An empty byte buffer is still a bytes payload.
  const Invoke empty = make_call(Bytes{}, recorder);
  // Only the "bytes payload" part is checked here, since the full wording was already checked
  // above.
  EXPECT_NE(empty.arg<std::string>("input").error().find("bytes payload"), std::string::npos);
}

// Absent and null both read as nullopt, a wrong type fails with the same text arg() gives, and a
// bytes payload is still an error rather than nothing.
TEST(OptionalArgRead, MissingAndNullGiveNothingButWrongTypesStillFail) {
  Recorder recorder;
  const Invoke call = make_call(Json::parse(R"({"a":null,"b":"x","c":2})"), recorder);
  EXPECT_EQ(call.optional_arg<std::string>("a").value(), std::nullopt);
  EXPECT_EQ(call.optional_arg<std::string>("zz").value(), std::nullopt);
  EXPECT_EQ(call.optional_arg<std::string>("b").value(), "x");
  EXPECT_EQ(call.optional_arg<std::string>("c").error(), "invalid args `c` for command `convert_file`: invalid type: integer `2`, expected a string");
  const Invoke bytes = make_call(Bytes{1}, recorder);
  EXPECT_FALSE(bytes.optional_arg<std::string>("a").has_value());
}

// The first answer through any copy wins; later reject, resolve and resolve_bytes calls through
// either copy send nothing.
TEST(Responder, AnswersOnceAndIgnoresLaterAnswers) {
  Recorder recorder;
  {
    const Responder responder = recorder.responder();
    const Responder copy = responder;  // copies share the one pending call
    EXPECT_FALSE(responder.answered());
    copy.resolve_json_text(R"({"success":true})");
    EXPECT_TRUE(responder.answered());
    responder.reject("too late");
    copy.resolve(Json(1));
    responder.resolve_bytes({1, 2});
    EXPECT_EQ(responder.callback(), "11");
    EXPECT_EQ(responder.error(), "12");
  }
  // Checked after the block so both responders have been destroyed; an answered responder sends
  // nothing when it goes away.
  ASSERT_EQ(recorder.replies->size(), 1u) << "dropping an answered responder must not answer again";
  EXPECT_EQ(recorder.replies->front().kind, Reply::Kind::json);
  EXPECT_EQ(recorder.replies->front().json, R"({"success":true})");
}

// The rejection text is written as a JSON string, so its quotes and newline survive a parse back.
TEST(Responder, RejectionCarriesTheTextAsAJsonString) {
  Recorder recorder;
  recorder.responder().reject("bad \"x\"\n");
  ASSERT_EQ(recorder.replies->size(), 1u);
  EXPECT_EQ(recorder.replies->front().kind, Reply::Kind::error);
  EXPECT_EQ(Json::parse(recorder.replies->front().json), Json("bad \"x\"\n"));
}

// Every kind of page text a command may put into an answer: bad bytes become U+FFFD and the
// answer is still written (writing must never throw on the main thread).
TEST(Responder, PageTextThatIsNotUtf8IsWrittenWithReplacement) {
  // "p" followed by three bytes that are not valid UTF-8; the expected text has one U+FFFD
  // encoding (EF BF BD) for each of the three.
  const std::string bad = "p\xFF\xC0\xAF";
  const std::string shown = "p\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
  Json listing = Json::array({Json::object({{"name", bad}})});
  Json keyed = Json::object();
  // An invalid key in an object is replaced as well, not only invalid string values.
  keyed[bad] = 1;
  const struct {
    const char* what;
    std::function<void(const Responder&)> answer;
    Reply::Kind kind;
    Json expected;
  } rows[] = {
      {"a refusal text", [&](const Responder& r) { r.reject("forbidden path: " + bad); }, Reply::Kind::error,
       Json("forbidden path: " + shown)},
      {"a rejection value", [&](const Responder& r) { r.reject_value(Json::object({{"event", bad}})); },
       Reply::Kind::error, Json::object({{"event", shown}})},
      {"a string in an answer", [&](const Responder& r) { r.resolve(listing); }, Reply::Kind::json,
       Json::array({Json::object({{"name", shown}})})},
      {"a key in an answer", [&](const Responder& r) { r.resolve(keyed); }, Reply::Kind::json,
       Json::object({{shown, 1}})},
  };
  // Each row gets a fresh Recorder, so the count of one reply holds per row.
  for (const auto& row : rows) {
    Recorder recorder;
    row.answer(recorder.responder());
    ASSERT_EQ(recorder.replies->size(), 1u) << row.what;
    EXPECT_EQ(recorder.replies->front().kind, row.kind) << row.what;
    EXPECT_EQ(Json::parse(recorder.replies->front().json), row.expected) << row.what;
  }
  // describe_found, which words values in argument errors, applies the same replacement.
  EXPECT_EQ(shell::describe_found(Json(bad)), "string \"" + shown + "\"");

  // An argument error naming a string value of the page.
  Recorder recorder;
  Invoke call = make_call(Json::object({{"input", Json::array({bad})}}), recorder);
  auto value = call.arg<std::string>("input");
  ASSERT_FALSE(value);
  call.responder.reject(value.error());
  // Only the validity of the reply as JSON is checked: rejecting with an argument error must still
  // produce parseable text.
  EXPECT_TRUE(Json::accept(recorder.replies->front().json));
}

TEST(Responder, DroppedUnansweredRejectsWithTheFixedText) {
  Recorder recorder;
  {
    Invoke call = make_call(Json::object(), recorder);
    // The moved-from call answers nothing when it is destroyed; only `moved`, at the end of the
    // block, rejects.
    Invoke moved = std::move(call);  // moving the call on does not count as dropping it
    EXPECT_TRUE(recorder.replies->empty());
  }
  ASSERT_EQ(recorder.replies->size(), 1u);
  EXPECT_EQ(recorder.replies->front().kind, Reply::Kind::error);
  // The single reply is the fixed kDroppedReply text, sent as a JSON string with the error kind.
  EXPECT_EQ(Json::parse(recorder.replies->front().json), Json(std::string(shell::kDroppedReply)));
}

TEST(Responder, BytesAnswerKeepsTheBytes) {
  Recorder recorder;
  // Zero and 255 are included to show the bytes pass through unchanged, with no text encoding
  // applied.
  recorder.responder().resolve_bytes({0, 255, 7});
  ASSERT_EQ(recorder.replies->size(), 1u);
  EXPECT_EQ(recorder.replies->front().kind, Reply::Kind::bytes);
  EXPECT_EQ(recorder.replies->front().bytes, (Bytes{0, 255, 7}));
}

}  // namespace
