// The native end of a page call (request in, answer out, without WebKit) and the page script.
#include <gtest/gtest.h>

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/application.h"
#include "shell/bridge.h"

namespace {

// Twenty-character key that each IpcEnv expects and that post() sends by default; the refusal
// tests vary one character or the length from it.
constexpr std::string_view kKey = "0123456789abcdefghij";

std::string text_of(const shell::AnswerBody& body) { return std::string(body.view()); }
shell::Bytes bytes_of(std::string_view text) { return shell::Bytes(text.begin(), text.end()); }

// Returns the value of the first header whose name matches exactly, or nullopt, so tests can check
// both that a header is present and that it is absent.
std::optional<std::string> header(const shell::IpcAnswer& answer, std::string_view name) {
  for (const auto& [n, v] : answer.headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// Each test builds a request with post(), runs it through handle(), then inspects answers (what
// was sent back at once or later by a responder) and calls (what reached dispatch). An admitted
// call adds nothing to answers until its responder replies or is destroyed.
struct IpcFixture : ::testing::Test {
  shell::GrantAuthority grants;
  std::unique_ptr<shell::Authority> authority;
  shell::OriginRules rules;
  std::vector<shell::IpcAnswer> answers;
  std::vector<shell::Invoke> calls;

  void SetUp() override {
    rules.dev_url = *shell::parse_url("http://localhost:5173/");
    shell::GrantEntry entry;
    // Grants only plugin:dialog|message, and only to windows matching the glob "main". handle()
    // calls as window "main", so that command passes and other dialog commands are refused.
    entry.windows.push_back(*shell::GlobPattern::compile("main"));
    grants.grants.allowed["plugin:dialog|message"] = {entry};
    // Constructed after the grant is added so that the authority is built from the filled-in
    // grants.
    authority = std::make_unique<shell::Authority>(grants);
  }

  // Builds a request that passes every check: POST, the local origin, the right key, callback and
  // error ids 11 and 12, and a JSON body. Each test then changes one field to reach the branch it
  // wants.
  shell::IpcRequest post(std::string uri, std::string body = "{}") {
    shell::IpcRequest request;
    request.method = "POST";
    request.uri = std::move(uri);
    request.origin = "http://localhost:5173";
    request.key = std::string(kKey);
    request.callback = "11";
    request.error = "12";
    request.content_type = "application/json";
    request.body = bytes_of(body);
    return request;
  }

  void handle(shell::IpcRequest request) {
    // Caller ("main", "main") is the window and webview the grant above is matched against.
    shell::IpcEnv env{kKey, rules, *authority, shell::Caller{"main", "main"}};
    // The first callback receives every answer, whether it is sent at once (refusals, preflight)
    // or later through a responder; the second receives admitted calls.
    shell::handle_ipc_request(
        std::move(request), env, [this](shell::IpcAnswer a) { answers.push_back(std::move(a)); },
        [this](shell::Invoke call) { calls.push_back(std::move(call)); });
  }
};

TEST_F(IpcFixture, AdmittedCallReachesDispatchAndItsAnswerCarriesTheOrigin) {
  handle(post("ipc://localhost/convert_file", R"({"input":"a.md","output":"b.html","from":"md","to":"html"})"));
  ASSERT_EQ(calls.size(), 1u);
  // No answer yet: admission hands the call over, and the answer waits for the responder.
  EXPECT_TRUE(answers.empty());
  shell::Invoke& call = calls[0];
  EXPECT_EQ(call.command, "convert_file");
  EXPECT_EQ(call.arg<std::string>("from").value(), "md");
  EXPECT_EQ(call.responder.callback(), "11");
  EXPECT_EQ(call.responder.error(), "12");

  // Resolving sends exactly one 200 JSON answer, and the answer echoes the request's origin in
  // Access-Control-Allow-Origin.
  call.responder.resolve(shell::Json{{"success", true}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200u);
  EXPECT_EQ(answers[0].content_type, "application/json");
  EXPECT_EQ(text_of(answers[0].body), R"({"success":true})");
  EXPECT_EQ(header(answers[0], "Access-Control-Allow-Origin"), "http://localhost:5173");
}

TEST_F(IpcFixture, PercentEncodedServiceNamesAreDecodedAndScreened) {
  // %3A and %7C decode to ':' and '|', which gives the granted name, so the call carries its one
  // matching grant.
  handle(post("ipc://localhost/plugin%3Adialog%7Cmessage", R"({"message":"abc"})"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, "plugin:dialog|message");
  EXPECT_EQ(calls[0].grants.size(), 1u);

  // confirm is not granted, so the call is refused with 400 and the ACL text, and calls stays at
  // one.
  handle(post("ipc://localhost/plugin%3Adialog%7Cconfirm"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 400u);
  EXPECT_EQ(text_of(answers[0].body), R"("Command plugin:dialog|confirm not allowed by ACL")");
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(IpcFixture, RemoteOriginIsRefusedForTheApplicationsOwnCommand) {
  auto request = post("ipc://localhost/convert_file");
  // Port 5174 makes the origin remote. The refusal still echoes that origin, so the page can read
  // the answer.
  request.origin = "http://localhost:5174";
  handle(std::move(request));
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(text_of(answers[0].body), R"("Command convert_file not allowed by ACL")");
  EXPECT_EQ(header(answers[0], "Access-Control-Allow-Origin"), "http://localhost:5174");
}

TEST_F(IpcFixture, WrongOrMissingKeyGetsAnEmpty403AndALogLineWithoutKeys) {
  struct Case {
    std::optional<std::string> key;
    std::string_view word;
  };
  // The first three cases log the word "wrong" and the absent key logs "missing"; each must
  // produce exactly one line.
  const Case cases[] = {
      {std::string("0123456789abcdefghiX"), "wrong"},
      {std::string("0123456789abcdefghi"), "wrong"},  // a prefix of the key
      {std::string(""), "wrong"},
      {std::nullopt, "missing"},
  };
  for (const auto& c : cases) {
    answers.clear();
    auto request = post("ipc://localhost/convert_file");
    request.key = c.key;
    // Stderr is captured to check that the one log line holds neither the expected key nor the key
    // that was sent.
    testing::internal::CaptureStderr();
    handle(std::move(request));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 403u);
    EXPECT_TRUE(answers[0].body.empty());
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(c.word), std::string::npos) << log;
    EXPECT_EQ(log.find(kKey), std::string::npos) << log;
    // The empty key is skipped here because find("") matches at position 0 in any log.
    if (c.key && !c.key->empty()) {
      EXPECT_EQ(log.find(*c.key), std::string::npos) << log;
    }
  }
}

TEST_F(IpcFixture, KeyIsCheckedBeforeAdmission) {
  // A bad key on a command that would be refused anyway still gets only the silent 403.
  auto request = post("ipc://localhost/plugin%3Awindow%7Cset_title");
  // The name is not granted, but the key check comes first, so the answer is the empty 403 rather
  // than an ACL text.
  request.key = "nope";
  testing::internal::CaptureStderr();
  handle(std::move(request));
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 403u);
  EXPECT_TRUE(answers[0].body.empty());
}

TEST_F(IpcFixture, LogLineStaysOneLineForControlCharactersInTheName) {
  // %0A decodes to a newline in the name. The test asserts that logging this request, which has no
  // key, still writes exactly one newline.
  auto request = post("ipc://localhost/a%0Ab");
  request.key = std::nullopt;
  testing::internal::CaptureStderr();
  handle(std::move(request));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(IpcFixture, PreflightAndOtherMethods) {
  auto options = post("ipc://localhost/convert_file");
  options.method = "OPTIONS";
  options.key = std::nullopt;  // a preflight carries no custom header values
  handle(std::move(options));
  ASSERT_EQ(answers.size(), 1u);
  // The preflight is answered with 204, the echoed origin, each Content-Type and Invoke-* header
  // name the page may send, and POST among the allowed methods.
  EXPECT_EQ(answers[0].status, 204u);
  EXPECT_EQ(header(answers[0], "Access-Control-Allow-Origin"), "http://localhost:5173");
  auto allowed = header(answers[0], "Access-Control-Allow-Headers").value_or("");
  for (std::string_view name :
       {"Content-Type", "Invoke-Key", "Invoke-Callback", "Invoke-Error", "Invoke-Document", "Invoke-Frame"}) {
    EXPECT_NE(allowed.find(name), std::string::npos) << name;
  }
  EXPECT_NE(header(answers[0], "Access-Control-Allow-Methods").value_or("").find("POST"), std::string::npos);

  // The method check is case-sensitive: lowercase "post" gets 405 just like GET and PUT, and none
  // of them reaches dispatch.
  for (std::string_view method : {"GET", "PUT", "post"}) {
    answers.clear();
    auto request = post("ipc://localhost/convert_file");
    request.method = std::string(method);
    handle(std::move(request));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 405u) << method;
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(IpcFixture, BodyBecomesJsonOrBytesAndBadJsonIsRejected) {
  // A body of three bytes, including NUL and 0xFF, sent as octet-stream reaches dispatch unparsed
  // as Bytes.
  auto raw = post("ipc://localhost/upload", std::string("\x00\xff\x01", 3));
  raw.content_type = "application/octet-stream";
  handle(std::move(raw));
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<shell::Bytes>(calls[0].payload));
  EXPECT_EQ(std::get<shell::Bytes>(calls[0].payload), (shell::Bytes{0x00, 0xff, 0x01}));

  // A JSON body need not be an object; a top-level array arrives as Json.
  handle(post("ipc://localhost/list", "[1,2]"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(std::get<shell::Json>(calls[1].payload).is_array());

  // Malformed JSON is answered with 400 and adds no call.
  handle(post("ipc://localhost/convert_file", "{not json"));
  EXPECT_EQ(calls.size(), 2u);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 400u);
}

// Bodies that must be refused before any command sees them, with the text the page gets.
TEST_F(IpcFixture, BodiesBeyondTheDepthBoundOrNotJsonAreRefusedWithTheirText) {
  // Both texts are JSON string literals, quotes included, because the page receives the answer
  // body as JSON.
  const std::string deep_text = "\"the call's arguments are nested deeper than 512 levels\"";
  const std::string invalid_text = "\"the call's arguments are not valid JSON\"";
  const struct {
    std::string body;
    std::string answer;  // empty: the call reaches dispatch
  } rows[] = {
      {std::string(512, '[') + std::string(512, ']'), ""},
      {std::string(513, '[') + std::string(513, ']'), deep_text},
      {std::string(150000, '[') + std::string(150000, ']'), deep_text},
      {std::string(150000, '{'), invalid_text},
      {"{\"input\":\"\xFF\"}", invalid_text},
  };
  // 512 nesting levels reach dispatch, while 513 and 150000 get the depth text. 150000 unclosed
  // braces and a lone 0xFF byte inside a string get the invalid text.
  for (const auto& row : rows) {
    calls.clear();  // drops the last row's call, which answers it
    answers.clear();
    handle(post("ipc://localhost/convert_file", row.body));
    if (row.answer.empty()) {
      EXPECT_EQ(calls.size(), 1u) << row.body.substr(0, 20);
      continue;
    }
    EXPECT_TRUE(calls.empty()) << row.body.substr(0, 20);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 400u);
    EXPECT_EQ(text_of(answers[0].body), row.answer) << row.body.substr(0, 20);
  }
}

// A name whose bytes are not UTF-8 is refused before lookup; the text shows U+FFFD for them.
TEST_F(IpcFixture, CommandNamesThatAreNotUtf8AreRefusedBeforeLookup) {
  // U+FFFD encoded as UTF-8; the expected texts show one copy per byte that is not UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    const char* uri;
    std::string answer;
  } rows[] = {
      {"ipc://localhost/%FF", "\"invalid command name \\\"" + r + "\\\": not valid UTF-8\""},
      {"ipc://localhost/plugin:fs%C0%AF", "\"invalid command name \\\"plugin:fs" + r + r + "\\\": not valid UTF-8\""},
      {"ipc://localhost/plugin%3Adialog%7Cmessage%ED%A0%80",
       "\"invalid command name \\\"plugin:dialog|message" + r + r + r + "\\\": not valid UTF-8\""},
      {"ipc://localhost/caf%C3%A9", "\"Command caf\xC3\xA9 not allowed by ACL\""},
  };
  // %FF yields one U+FFFD, the overlong %C0%AF two, and the surrogate %ED%A0%80 three. café is
  // valid UTF-8, so it passes the name check and is refused at admission instead.
  for (const auto& row : rows) {
    answers.clear();
    auto request = post(row.uri);
    request.origin = "http://localhost:5174";  // remote: a valid name gets as far as admission
    handle(std::move(request));
    EXPECT_TRUE(calls.empty()) << row.uri;
    ASSERT_EQ(answers.size(), 1u) << row.uri;
    EXPECT_EQ(answers[0].status, 400u) << row.uri;
    EXPECT_EQ(text_of(answers[0].body), row.answer) << row.uri;
  }
}

TEST_F(IpcFixture, ABodyThatCouldNotBeReadIsAnsweredWithWhy) {
  // The body is truncated and body_error is set; the answer reports the read error with its reason
  // as a JSON string rather than trying to parse the body.
  auto request = post("ipc://localhost/convert_file", R"({"input":)");
  request.body_error = "Too many open files";
  handle(std::move(request));
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 400u);
  EXPECT_EQ(text_of(answers[0].body),
            shell::Json("the call's arguments could not be read: Too many open files").dump());
}

TEST_F(IpcFixture, DroppedResponderStillAnswersOnce) {
  handle(post("ipc://localhost/convert_file"));
  ASSERT_EQ(calls.size(), 1u);
  // Clearing calls destroys the Invoke and its unreplied responder, and that alone must send
  // exactly one 400 answer holding kDroppedReply.
  calls.clear();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 400u);
  EXPECT_EQ(text_of(answers[0].body), shell::Json(std::string(shell::kDroppedReply)).dump());
}

TEST(ReplyAnswer, BytesAndRejections) {
  // With no origin, a bytes reply becomes 200 octet-stream with the bytes unchanged and no
  // Access-Control-Allow-Origin header.
  shell::Reply bytes{shell::Reply::Kind::bytes, {}, {1, 2, 3}};
  auto a = shell::reply_answer(bytes, std::nullopt);
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.content_type, "application/octet-stream");
  EXPECT_EQ(a.body.view(), std::string_view("\x01\x02\x03"));
  EXPECT_FALSE(header(a, "Access-Control-Allow-Origin"));

  // The error text is already JSON and is sent verbatim, with a status of at least 300.
  shell::Reply error{shell::Reply::Kind::error, R"("Command x not found")", {}};
  auto e = shell::reply_answer(error, std::string("http://localhost:5173"));
  EXPECT_GE(e.status, 300u);
  EXPECT_EQ(e.content_type, "application/json");
  EXPECT_EQ(text_of(e.body), R"("Command x not found")");
}

// A large answer reaches the bytes handed to WebKit where the command wrote it: no copy on the
// way from the responder to the GBytes.
TEST(ReplyAnswer, LargeAnswersKeepTheirBufferAllTheWayToTheBytes) {
  // 1 MiB of text and 1 MiB of bytes; their data addresses are saved before the buffers are moved
  // into the responders.
  std::string text(1 << 20, 'a');
  const char* written = text.data();
  shell::Bytes raw(1 << 20, 7);
  const std::uint8_t* raw_at = raw.data();
  std::vector<shell::IpcAnswer> answers;
  shell::Responder json([&](shell::Reply r) { answers.push_back(shell::reply_answer(std::move(r), std::nullopt)); },
                        "1", "2");
  shell::Responder bytes([&](shell::Reply r) { answers.push_back(shell::reply_answer(std::move(r), std::nullopt)); },
                         "3", "4");
  json.resolve_json_text(std::move(text));
  bytes.resolve_bytes(std::move(raw));
  ASSERT_EQ(answers.size(), 2u);
  const void* expected[] = {written, raw_at};
  for (std::size_t i = 0; i < 2; ++i) {
    // The GBytes from a copy of the body must point at the address the command wrote to. bytes()
    // gives the test a reference, which it releases with g_bytes_unref.
    shell::AnswerBody copy = answers[i].body;  // copies share the buffer too
    GBytes* handed = copy.bytes();
    gsize size = 0;
    EXPECT_EQ(g_bytes_get_data(handed, &size), expected[i]);
    EXPECT_EQ(size, std::size_t{1} << 20);
    g_bytes_unref(handed);
  }
}

// Only the same length and the same characters match; a changed last character, one extra or one
// fewer character, and the empty key are all refused.
TEST(KeysEqual, OnlyTheExactKey) {
  EXPECT_TRUE(shell::keys_equal(kKey, kKey));
  EXPECT_FALSE(shell::keys_equal(kKey, "0123456789abcdefghiJ"));
  EXPECT_FALSE(shell::keys_equal(kKey, "0123456789abcdefghij0"));
  EXPECT_FALSE(shell::keys_equal(kKey, "0123456789abcdefghi"));
  EXPECT_FALSE(shell::keys_equal(kKey, ""));
  // Trailing NULs must not pass for the missing characters.
  EXPECT_FALSE(shell::keys_equal("ab", std::string_view("a\0", 2)));
}

TEST(CommandFromUri, DecodesThePathOnly) {
  struct Case {
    std::string_view uri;
    std::optional<std::string> command;
  };
  // Only the ipc scheme on host localhost yields a name. The path is percent-decoded, the query
  // and fragment are dropped, malformed escapes are kept literally, and an empty path gives an
  // empty name.
  const Case cases[] = {
      {"ipc://localhost/convert_file", "convert_file"},
      {"ipc://localhost/plugin%3Afs%7Cread_file", "plugin:fs|read_file"},
      {"ipc://localhost/a%2Fb?x=1#y", "a/b"},
      {"ipc://localhost/%E4%BD%A0", "\xE4\xBD\xA0"},
      {"ipc://localhost/100%", "100%"},    // malformed escape kept
      {"ipc://localhost/%zz", "%zz"},
      {"ipc://localhost/", ""},
      {"ipc://otherhost/convert_file", std::nullopt},
      {"http://localhost/convert_file", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::command_from_uri(c.uri), c.command) << c.uri;
}

TEST(BridgeScript, HoldsTheKeyAsAStringLiteralInsideItsClosure) {
  std::string script = shell::bridge_script(kKey);
  // The key replaces the @KEY@ placeholder as a quoted literal, and the script is a function
  // expression, so KEY stays inside its closure.
  EXPECT_NE(script.find("const KEY = \"0123456789abcdefghij\";"), std::string::npos);
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
  EXPECT_TRUE(script.starts_with("(function () {"));
  // Every Z85 character is safe inside the literal.
  std::string z85 = shell::bridge_script("<>()[]{}@%$#.-:+=^!/*?&");
  EXPECT_NE(z85.find("\"<>()[]{}@%$#.-:+=^!/*?&\""), std::string::npos);
}

TEST(CallbackScript, PassesTheIdAndAnAsciiJsonValue) {
  std::string script = shell::callback_script("0123abcd", 42, shell::Json{{"text", "转换\u2028"}});
  EXPECT_NE(script.find("__runCallback(\"0123abcd\", 42, {\"text\":\"\\u8f6c\\u6362\\u2028\"})"), std::string::npos) << script;
}

TEST(ResolvePageUrl, DevServerRootForTheIndexAndRelativePathsAgainstIt) {
  // With a dev URL, "index.html" or an empty page maps to the server root. Relative and rooted
  // paths resolve against the dev URL with their query and fragment kept, and full URLs pass
  // through unchanged.
  shell::AppConfig config;
  config.build.dev_url = *shell::parse_url("http://localhost:5173/");
  struct Case {
    std::string_view page;
    std::string url;
  };
  const Case cases[] = {
      {"index.html", "http://localhost:5173/"},
      {"", "http://localhost:5173/"},
      {"about.html", "http://localhost:5173/about.html"},
      {"/docs/a.html?x=1#top", "http://localhost:5173/docs/a.html?x=1#top"},
      {"https://example.com/x", "https://example.com/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::resolve_page_url(c.page, config), c.url) << c.page;

  // When the dev URL has a path, the index and relative pages resolve inside /app/.
  config.build.dev_url = *shell::parse_url("http://localhost:5173/app/");
  EXPECT_EQ(shell::resolve_page_url("index.html", config), "http://localhost:5173/app/");
  EXPECT_EQ(shell::resolve_page_url("b.html", config), "http://localhost:5173/app/b.html");

  // Without a dev URL, pages are addressed on the application's own scheme at localhost.
  config.build.dev_url.reset();
  EXPECT_EQ(shell::resolve_page_url("index.html", config), "tessaflow://localhost/index.html");
}

}  // namespace
