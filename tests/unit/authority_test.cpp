// Admission of page calls: origin classification, grant resolution, the decision, dispatch and
// the scope lookups; and the glob patterns the grants are written in.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/acl.h"
#include "shell/authority.h"
#include "shell/event_bus.h"
#include "shell/fs_scope.h"
#include "shell/resources.h"

namespace {

using shell::Authority;
using shell::Caller;
using shell::GlobPattern;
using shell::GrantEntry;
using shell::Origin;
using shell::OriginRules;

// Compiles a glob; a pattern that does not compile is reported as a test failure through
// EXPECT_TRUE.
GlobPattern glob(std::string_view source) {
  auto pattern = GlobPattern::compile(source);
  EXPECT_TRUE(pattern.has_value()) << source;
  return *pattern;
}

// Parses a URL; text that does not parse is reported as a test failure through EXPECT_TRUE.
shell::Url url(std::string_view text) {
  auto parsed = shell::parse_url(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return *parsed;
}

// Origin rules with only a development server, by default the one that local_origin below matches.
OriginRules dev_rules(std::string_view dev = "http://localhost:5173/") {
  OriginRules rules;
  rules.dev_url = url(dev);
  return rules;
}

// A grant entry for local pages in the windows that the glob matches, with an optional scope
// number that indexes command_scopes.
GrantEntry local_for_window(std::string_view window, std::optional<std::uint64_t> scope = {}) {
  GrantEntry entry;
  entry.context.local = true;
  entry.windows.push_back(glob(window));
  entry.scope = scope;
  return entry;
}

// A grant entry for remote pages whose origin matches the pattern, in the windows that the glob
// matches.
GrantEntry remote_for_window(std::string_view pattern, std::string_view window) {
  GrantEntry entry;
  entry.context.local = false;
  entry.context.remote_pattern = std::string(pattern);
  entry.windows.push_back(glob(window));
  return entry;
}

// A small table in the shape of the application's: local grants for window "main", plus the
// odd entries that the application's own table lacks (remote, denied, scoped, web-view).
shell::GrantAuthority make_grants() {
  // The table: "plugin:dialog|open" with two entries; "plugin:fs|read" with three, scoped 7, 7 and
  // 9, where "ma*" also matches "main"; a remote-only "plugin:site|ping"; "plugin:dialog|save"
  // both allowed and denied; a web-view-only "plugin:panel|show". command_scopes holds lists for 7
  // only, so scope 9 has none.
  shell::GrantAuthority authority;
  auto& g = authority.grants;
  g.allowed["plugin:dialog|open"] = {local_for_window("main"), local_for_window("main")};
  g.allowed["plugin:dialog|message"] = {local_for_window("main")};
  g.allowed["plugin:fs|scope-app-index"] = {local_for_window("main")};
  g.allowed["plugin:fs|read"] = {local_for_window("main", 7), local_for_window("ma*", 7),
                                 local_for_window("main", 9)};
  g.allowed["plugin:site|ping"] = {remote_for_window("https://*.example.com/*", "main")};
  g.allowed["plugin:dialog|save"] = {local_for_window("main")};
  g.denied["plugin:dialog|save"] = {local_for_window("main")};
  GrantEntry by_webview;
  by_webview.context.local = true;
  by_webview.webviews.push_back(glob("side-*"));
  g.allowed["plugin:panel|show"] = {by_webview};
  g.command_scopes[7] = shell::ScopeLists{{shell::Json{{"path", "$APPDATA/**"}}}, {shell::Json{{"path", "$APPDATA/secret"}}}};
  g.global_scopes["fs"] = shell::ScopeLists{{shell::Json{{"path", "$HOME/doc"}}}, {}};
  return authority;
}

// A caller whose window label and web-view label are both "main"; the first field is the window
// label.
const Caller kMain{"main", "main"};

// The origin of the development server at localhost:5173, which dev_rules makes local;
// remote_origin defaults to port 5174, which it does not.
Origin local_origin() { return shell::classify_origin("http://localhost:5173", dev_rules()); }
Origin remote_origin(std::string_view text = "http://localhost:5174") {
  return shell::classify_origin(text, dev_rules());
}

// ---- origin ----

TEST(ClassifyOrigin, LocalOnlyForTheDevServerTheAppSchemeAndRegisteredSchemes) {
  // A missing header is std::nullopt, kept apart from the empty header "".
  struct Case {
    std::optional<std::string_view> header;
    bool local;
  };
  const Case cases[] = {
      {"http://localhost:5173", true},
      {"http://localhost:5173/some/page.html", true},  // the path plays no part
      {"http://LOCALHOST:5173", true},                  // hosts compare lower-cased
      {"http://localhost:5174", false},                 // another port
      {"http://localhost", false},                      // default port 80 is not 5173
      {"https://localhost:5173", false},                // another scheme
      {"http://127.0.0.1:5173", false},                 // same machine, different host name
      {"http://evil.test:5173", false},
      {"tessaflow://localhost", true},                  // the shell's own scheme
      {"tessaflow://elsewhere", false},
      {"null", false},                                  // opaque origin
      {"", false},
      {std::nullopt, false},                            // no Origin header
  };
  for (const auto& c : cases) {
    // Every header is classified against the same default dev_rules at localhost:5173.
    Origin origin = shell::classify_origin(c.header, dev_rules());
    EXPECT_EQ(origin.local, c.local) << (c.header ? *c.header : "<missing>");
  }
}

TEST(ClassifyOrigin, ComparesExplicitAndDefaultPortsAlike) {
  // The development URL has no port, so the default 80 applies and must equal an explicit :80.
  OriginRules rules = dev_rules("http://app.test/");
  EXPECT_TRUE(shell::classify_origin("http://app.test:80", rules).local);
  EXPECT_TRUE(shell::classify_origin("http://app.test", rules).local);
  EXPECT_FALSE(shell::classify_origin("http://app.test:8080", rules).local);
}

TEST(ClassifyOrigin, RegisteredCustomSchemesAreLocalAndNoDevUrlMeansOnlyTheAppScheme) {
  OriginRules rules;  // no development server
  rules.custom_schemes = {"myapp"};
  EXPECT_TRUE(shell::classify_origin("myapp://anything", rules).local);
  EXPECT_TRUE(shell::classify_origin("tessaflow://localhost", rules).local);
  EXPECT_FALSE(shell::classify_origin("http://localhost:5173", rules).local);
}

TEST(ClassifyOrigin, RemoteKeepsItsUrlAndHeaderText) {
  // The parsed URL holds the host lower-cased, while text keeps the header exactly as received.
  Origin origin = remote_origin("https://Site.Example.com:8443");
  EXPECT_FALSE(origin.local);
  ASSERT_TRUE(origin.url.has_value());
  EXPECT_EQ(origin.url->host, "site.example.com");
  EXPECT_EQ(origin.text, "https://Site.Example.com:8443");
}

// ---- grant resolution ----

TEST(Resolve, WindowPatternMainMatchesOnlyTheLabelMain) {
  auto grants = make_grants();
  Authority authority(grants);
  struct Case {
    std::string_view window;
    bool granted;
  };
  // Window labels are compared exactly and case-sensitively against the pattern "main".
  const Case cases[] = {{"main", true}, {"Main", false}, {"main2", false}, {"xmain", false},
                        {"", false},    {"MAIN", false}};
  for (const auto& c : cases) {
    auto grant = authority.resolve("plugin:dialog|open", Caller{c.window, c.window}, local_origin());
    EXPECT_EQ(grant.has_value(), c.granted) << "window \"" << c.window << "\"";
  }
}

// Resolution returns pointers to the table's own entries, in table order, so a resolved grant
// refers to `grants` and is only usable while that table lives.
TEST(Resolve, ReturnsTheApplyingEntriesInTableOrderPointingIntoTheTable) {
  auto grants = make_grants();
  Authority authority(grants);
  const auto& entries = grants.grants.allowed.at("plugin:fs|read");
  auto grant = authority.resolve("plugin:fs|read", kMain, local_origin());
  ASSERT_TRUE(grant.has_value());
  ASSERT_EQ(grant->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*grant)[i], &entries[i]);

  // For window "mail" only the "ma*" entry applies.
  auto partial = authority.resolve("plugin:fs|read", Caller{"mail", "mail"}, local_origin());
  ASSERT_TRUE(partial.has_value());
  ASSERT_EQ(partial->size(), 1u);
  EXPECT_EQ((*partial)[0], &entries[1]);
}

TEST(Resolve, LocalGrantsDoNotHoldForRemoteOriginsNorRemoteGrantsForLocalOnes) {
  auto grants = make_grants();
  Authority authority(grants);
  EXPECT_FALSE(authority.resolve("plugin:dialog|open", kMain, remote_origin()));
  EXPECT_FALSE(authority.resolve("plugin:dialog|open", kMain, shell::classify_origin(std::nullopt, dev_rules())));
  EXPECT_TRUE(authority.resolve("plugin:site|ping", kMain, remote_origin("https://app.example.com")));
  EXPECT_FALSE(authority.resolve("plugin:site|ping", kMain, remote_origin("https://example.org")));
  EXPECT_FALSE(authority.resolve("plugin:site|ping", kMain, local_origin()));
}

// The panel entry has only a web-view pattern, so web-view "side-1" is granted in any window,
// while a window labelled "side-1" is not; for "plugin:dialog|save" the denied entry outweighs the
// allowed one.
TEST(Resolve, WebViewPatternAloneCanGrantAndADeniedEntryWins) {
  auto grants = make_grants();
  Authority authority(grants);
  EXPECT_TRUE(authority.resolve("plugin:panel|show", Caller{"other", "side-1"}, local_origin()));
  EXPECT_FALSE(authority.resolve("plugin:panel|show", Caller{"side-1", "main"}, local_origin()));
  EXPECT_FALSE(authority.resolve("plugin:dialog|save", kMain, local_origin()));
}

// Names are compared exactly: any change of case, a trailing space, a missing "plugin:" prefix or
// an empty command finds no entry.
TEST(Resolve, CaseAndPrefixOfTheCommandNameMatter) {
  auto grants = make_grants();
  Authority authority(grants);
  for (std::string_view name : {"plugin:dialog|Open", "plugin:Dialog|open", "plugin:dialog|open ",
                                "dialog|open", "plugin:dialog|"}) {
    EXPECT_FALSE(authority.resolve(name, kMain, local_origin())) << name;
  }
}

// ---- decision ----

TEST(Admit, AppCommandsFromTheOwnPageAreNotScreenedButRemoteOnesAre) {
  // A name without the "plugin:" prefix is an application command: admitted from a local origin
  // with an empty grant list, but refused from a remote origin or when the Origin header is
  // missing.
  auto grants = make_grants();
  Authority authority(grants);
  auto local = authority.admit("convert_file", kMain, local_origin());
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(local->empty());
  // Any window: the application's own commands do not look at the label.
  EXPECT_TRUE(authority.admit("convert_file", Caller{"other", "other"}, local_origin()));

  auto other_port = authority.admit("convert_file", kMain, remote_origin());
  ASSERT_FALSE(other_port.has_value());
  EXPECT_EQ(other_port.error(), "Command convert_file not allowed by ACL");
  auto no_origin = authority.admit("convert_file", kMain, shell::classify_origin(std::nullopt, dev_rules()));
  ASSERT_FALSE(no_origin.has_value());
}

TEST(Admit, ServiceCommandsNeedAGrantEvenFromTheOwnPage) {
  auto grants = make_grants();
  Authority authority(grants);
  struct Case {
    std::string_view name;
    Caller caller;
    bool admitted;
  };
  // Admission from the local page: only names with an entry matching window "main" pass, and a
  // granted fs scope name passes too.
  const Case cases[] = {
      {"plugin:dialog|open", kMain, true},
      {"plugin:dialog|message", kMain, true},
      {"plugin:dialog|open", Caller{"Main", "Main"}, false},
      {"plugin:dialog|confirm", kMain, false},  // not in the table
      {"plugin:window|set_title", kMain, false},
      {"plugin:nosuch|thing", kMain, false},
      {"plugin:fs|scope-app-index", kMain, true},
  };
  for (const auto& c : cases) {
    auto result = authority.admit(c.name, c.caller, local_origin());
    EXPECT_EQ(result.has_value(), c.admitted) << c.name << " from " << c.caller.window;
    // A refusal names the full command, prefix included, in the form "Command <name> not allowed
    // by ACL".
    if (!c.admitted && !result) {
      EXPECT_EQ(result.error(), "Command " + std::string(c.name) + " not allowed by ACL");
    }
  }
  // A local grant does not admit a call from a remote origin, even for a granted command and
  // window.
  auto remote = authority.admit("plugin:dialog|open", kMain, remote_origin());
  ASSERT_FALSE(remote.has_value());
  EXPECT_EQ(remote.error(), "Command plugin:dialog|open not allowed by ACL");
}

TEST(Admit, AnAppManifestScreensTheApplicationsOwnCommands) {
  auto grants = make_grants();
  // With has_app_manifest set, application commands must be in the table as well, and
  // "convert_file" is not.
  grants.has_app_manifest = true;
  Authority authority(grants);
  auto result = authority.admit("convert_file", kMain, local_origin());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Command convert_file not allowed by ACL");
}

// ---- dispatch ----

struct Answers {
  // Collects every reply that the test's responders send, in the order they are sent.
  std::vector<shell::Reply> replies;
  shell::Responder responder() {
    return shell::Responder([this](shell::Reply r) { replies.push_back(std::move(r)); }, "1", "2");
  }
};

// Runs spawn and on_main inline, so a dispatch has finished when it returns; app_context aborts,
// so a handler that reaches it ends the test run; scope_lists always gives empty lists.
class FakeContext final : public shell::ServiceContext {
 public:
  GtkWindow* window() override { return nullptr; }
  WebKitWebView* webview() override { return nullptr; }
  shell::FsScope& fs_scope() override { return scope_; }
  const shell::AppContext& app_context() override { std::abort(); }
  void spawn(std::function<void()> work) override { work(); }
  void on_main(std::function<void()> fn) override { fn(); }
  std::string_view window_label() override { return "main"; }
  shell::ScopeLists scope_lists(std::string_view, const std::vector<const GrantEntry*>&) override { return {}; }
  void call_page_callback(std::uint64_t, const shell::Json&) override {}
  shell::ResourceTable& resources() override { return resources_; }
  shell::EventBus& events() override { return events_; }

 private:
  shell::FsScope scope_;
  shell::ResourceTable resources_;
  shell::EventBus events_;
};

// Two services, dialog with "open" and fs with "read", whose handlers record what ran in `seen`;
// `entry` is the single grant that every call made through call() carries.
struct DispatchFixture : ::testing::Test {
  std::vector<shell::Service> services;
  std::vector<std::string> seen;  // "service:command" of every command that ran
  FakeContext context;
  Answers answers;
  GrantEntry entry = local_for_window("main");

  void SetUp() override {
    shell::Service dialog{"dialog", {}, {}, {}};
    // The handler is given the bare command name, without the "plugin:dialog|" part, and the one
    // grant that call() attached.
    dialog.commands["open"] = [this](shell::Invoke call, shell::ServiceContext&) {
      seen.push_back("dialog:" + call.command);
      EXPECT_EQ(call.grants.size(), 1u);
      call.responder.resolve(shell::Json{{"picked", true}});
    };
    shell::Service fs{"fs", {}, {}, {}};
    fs.commands["read"] = [this](shell::Invoke call, shell::ServiceContext&) {
      seen.push_back("fs:" + call.command);
      call.responder.resolve(nullptr);
    };
    // The services are stored by value, so they hold copies of the handlers, which capture the
    // fixture through `this`.
    services = {dialog, fs};
  }

  // An Invoke with empty object arguments, a responder that feeds `answers`, and the fixture's
  // single entry as its grants.
  shell::Invoke call(std::string name) {
    return shell::Invoke{std::move(name), shell::Json::object(), answers.responder(), {&entry}};
  }
  // Expects exactly one reply, of error kind, and decodes its JSON string; on no reply it gives
  // "".
  std::string only_rejection() {
    EXPECT_EQ(answers.replies.size(), 1u);
    if (answers.replies.empty()) return "";
    EXPECT_EQ(answers.replies[0].kind, shell::Reply::Kind::error);
    return shell::Json::parse(answers.replies[0].json).get<std::string>();
  }
};

// An application handler that declines every call by returning false.
shell::CommandHandler declining() {
  return [](shell::Invoke) { return false; };
}

TEST_F(DispatchFixture, ServiceCommandRunsWithItsOwnNameAndTheGrants) {
  shell::dispatch(call("plugin:dialog|open"), services, declining(), context);
  EXPECT_EQ(seen, std::vector<std::string>{"dialog:open"});
  ASSERT_EQ(answers.replies.size(), 1u);
  // The reply holds the resolved value as compact JSON text.
  EXPECT_EQ(answers.replies[0].json, R"({"picked":true})");
}

TEST_F(DispatchFixture, RefusalTextsForMissingServicesAndCommands) {
  struct Case {
    std::string name;
    std::string text;
  };
  // "scope-app-index" is granted in a table but the fs service has no handler for it, so it is not
  // found; without a bar the service is "fs" and the command empty, and the command is everything
  // after the first bar.
  const Case cases[] = {
      {"plugin:nosuch|open", "plugin nosuch not found"},
      {"plugin:fs|scope-app-index", "Command scope-app-index not found"},
      {"plugin:fs|Read", "Command Read not found"},
      {"plugin:fs", "Command  not found"},  // no "|": service fs, empty command
      {"plugin:", "plugin  not found"},
      {"plugin:dialog|open|x", "Command open|x not found"},
  };
  for (const auto& c : cases) {
    answers.replies.clear();
    shell::dispatch(call(c.name), services, declining(), context);
    EXPECT_EQ(only_rejection(), c.text) << c.name;
  }
  // None of the service handlers ran for any of these names.
  EXPECT_TRUE(seen.empty());
}

TEST_F(DispatchFixture, AppHandlerGetsOtherNamesAndADeclineIsNotFound) {
  std::vector<std::string> handled;
  shell::CommandHandler handler = [&](shell::Invoke call) {
    // A handler that returns false has declined; dispatch then answers "Command <name> not found"
    // itself.
    if (call.command != "convert_file") return false;  // drops the Invoke unanswered
    handled.push_back(call.command);
    call.responder.resolve(shell::Json{{"success", true}});
    return true;
  };
  shell::dispatch(call("convert_file"), services, handler, context);
  ASSERT_EQ(answers.replies.size(), 1u);
  EXPECT_EQ(answers.replies[0].kind, shell::Reply::Kind::json);

  answers.replies.clear();
  shell::dispatch(call("Convert_file"), services, handler, context);
  // Not the dropped-responder text: the shell answers the decline itself.
  EXPECT_EQ(only_rejection(), "Command Convert_file not found");
  EXPECT_EQ(handled, std::vector<std::string>{"convert_file"});

  answers.replies.clear();
  // An empty CommandHandler also leads to the not-found answer.
  shell::dispatch(call("anything"), services, shell::CommandHandler{}, context);
  EXPECT_EQ(only_rejection(), "Command anything not found");
}

TEST(RouteOf, SplitsAtTheFirstBar) {
  // The name is split at the first bar; only the exact lower-case "plugin:" prefix marks a service
  // command.
  auto r = shell::route_of("plugin:dialog|open");
  EXPECT_TRUE(r.plugin);
  EXPECT_EQ(r.service, "dialog");
  EXPECT_EQ(r.command, "open");
  auto app = shell::route_of("convert_file");
  EXPECT_FALSE(app.plugin);
  EXPECT_EQ(app.command, "convert_file");
  EXPECT_FALSE(shell::route_of("Plugin:dialog|open").plugin);
}

// ---- scopes ----

TEST(Scopes, GlobalScopeOfAServiceOrEmptyLists) {
  auto grants = make_grants();
  Authority authority(grants);
  // A service with no global scope gets two empty lists, not an error.
  auto fs = authority.global_scope("fs");
  ASSERT_EQ(fs.allow.size(), 1u);
  EXPECT_EQ(fs.allow[0]["path"], "$HOME/doc");
  auto none = authority.global_scope("dialog");
  EXPECT_TRUE(none.allow.empty());
  EXPECT_TRUE(none.deny.empty());
}

TEST(Scopes, CommandScopesCountEachScopeNumberOnceAndSkipUnknownOnes) {
  auto grants = make_grants();
  Authority authority(grants);
  auto grant = authority.resolve("plugin:fs|read", kMain, local_origin());
  // Scope 7 appears twice but counts once, giving one allow and one deny list entry; scope 9 has
  // no lists and adds nothing.
  ASSERT_TRUE(grant);  // entries with scopes 7, 7, 9; 9 has no lists
  auto lists = authority.command_scopes(*grant);
  ASSERT_EQ(lists.allow.size(), 1u);
  ASSERT_EQ(lists.deny.size(), 1u);
  EXPECT_EQ(lists.deny[0]["path"], "$APPDATA/secret");

  auto joined = authority.scope_lists("fs", *grant);
  ASSERT_EQ(joined.allow.size(), 2u);
  EXPECT_EQ(joined.allow[0]["path"], "$HOME/doc");  // global first
  EXPECT_EQ(joined.allow[1]["path"], "$APPDATA/**");
  EXPECT_EQ(joined.deny.size(), 1u);
}

// Conversions are cached per service and per scope number: "fs" converts once to 1 (one allow, no
// deny), scope 7 to 2 and scope 9 to 0; the second request for each converts nothing, so three
// conversions run in all.
TEST(Scopes, ConvertedScopesAreCachedPerServiceAndPerScopeNumber) {
  auto grants = make_grants();
  Authority authority(grants);
  int conversions = 0;
  Authority::Convert<std::size_t> count = [&](const shell::ScopeLists& lists)
      -> std::expected<std::size_t, std::string> {
    ++conversions;
    return lists.allow.size() + lists.deny.size();
  };
  auto first = authority.converted_global_scope<std::size_t>("fs", count);
  auto again = authority.converted_global_scope<std::size_t>("fs", count);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(**first, 1u);
  // Both calls give the same cached object, not two equal ones.
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ(conversions, 1);

  auto scope7 = authority.converted_command_scope<std::size_t>(7, count);
  auto scope7_again = authority.converted_command_scope<std::size_t>(7, count);
  auto scope9 = authority.converted_command_scope<std::size_t>(9, count);
  ASSERT_TRUE(scope7 && scope7_again && scope9);
  EXPECT_EQ(**scope7, 2u);
  EXPECT_EQ(**scope9, 0u);
  EXPECT_EQ(conversions, 3);
  EXPECT_EQ(grants.global_scope_state->converted.size(), 1u);
  EXPECT_EQ(grants.scope_state->converted.size(), 2u);
}

// A failed conversion is reported with the prefix "error deserializing scope: " and is not cached,
// so the next request converts again.
TEST(Scopes, AFailedConversionIsReportedAndNotCached) {
  auto grants = make_grants();
  Authority authority(grants);
  int calls = 0;
  Authority::Convert<int> failing = [&](const shell::ScopeLists&) -> std::expected<int, std::string> {
    ++calls;
    return std::unexpected(std::string("missing field `path`"));
  };
  auto result = authority.converted_global_scope<int>("fs", failing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "error deserializing scope: missing field `path`");
  (void)authority.converted_global_scope<int>("fs", failing);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(grants.global_scope_state->converted.empty());
}

// The result holds the global scope first and then one value per entry: for scopes 7, 7 and 9 that
// is 1, 2, 2 and 0. Across three calls only three conversions run, since both the global result
// and each scope number are cached.
TEST(Scopes, ACallsScopesAreConvertedOnceAcrossCalls) {
  auto grants = make_grants();
  Authority authority(grants);
  auto grant = authority.resolve("plugin:fs|read", kMain, local_origin());
  ASSERT_TRUE(grant);  // scopes 7, 7, 9
  int conversions = 0;
  const Authority::ErasedConvert count = [&](const shell::ScopeLists& lists)
      -> std::expected<std::shared_ptr<const void>, std::string> {
    ++conversions;
    return std::make_shared<const std::size_t>(lists.allow.size() + lists.deny.size());
  };
  for (int call = 0; call < 3; ++call) {
    auto scopes = authority.converted_scopes("fs", *grant, count);
    ASSERT_TRUE(scopes);
    ASSERT_EQ(scopes->size(), 4u);  // the global scope first, then one per entry
    EXPECT_EQ(*std::static_pointer_cast<const std::size_t>((*scopes)[0]), 1u);
    EXPECT_EQ(*std::static_pointer_cast<const std::size_t>((*scopes)[1]), 2u);
    EXPECT_EQ(*std::static_pointer_cast<const std::size_t>((*scopes)[3]), 0u);
  }
  EXPECT_EQ(conversions, 3);  // "fs", scope 7 and scope 9, each once
}

// An error text that already begins with "error deserializing scope: " keeps it once; with an
// empty grant only the global scope is converted.
TEST(Scopes, AnErrorThatAlreadyNamesTheScopeIsNotPrefixedTwice) {
  auto grants = make_grants();
  Authority authority(grants);
  const Authority::ErasedConvert failing = [](const shell::ScopeLists&)
      -> std::expected<std::shared_ptr<const void>, std::string> {
    return std::unexpected(std::string("error deserializing scope: empty path"));
  };
  auto scopes = authority.converted_scopes("fs", {}, failing);
  ASSERT_FALSE(scopes);
  EXPECT_EQ(scopes.error(), "error deserializing scope: empty path");
}

// ---- glob patterns ----

TEST(GlobPattern, MatchesLabelsAsGlobs) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  // "*" matches any run of characters, "/" included; "?" matches exactly one UTF-8 character;
  // "[!...]" negates a class; "]" placed first in a class and "-" placed last are literal; a
  // backslash is an ordinary character.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "", false},
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"*", "any/thing at all", true},  // "*" crosses "/"
      {"a*b", "ab", true},
      {"a*b", "a/x/b", true},
      {"a*b", "a/x/bc", false},
      {"*main*", "the-main-one", true},
      {"a*b*c", "abxbxc", true},
      {"a*b*c", "abxbx", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"m?in", "m/in", true},
      {"?", "é", true},  // one character, not one byte
      {"??", "é", false},
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[!abc]x", "dx", true},
      {"[!abc]x", "ax", false},
      {"win[0-9]", "win7", true},
      {"win[0-9]", "wina", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"**", "x", true},
      {"*?", "", false},
      {"win-\\*", "win-\\x", true},  // backslash is literal
  };
  for (const auto& c : cases) {
    auto pattern = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.text), c.matches) << '"' << c.pattern << "\" on \"" << c.text << '"';
    EXPECT_EQ(pattern->source(), c.pattern);
  }
}

TEST(GlobPattern, RefusesUnclosedClassesAndReversedRanges) {
  // "[]" is refused because a "]" right after "[" is taken as a literal, which leaves the class
  // unclosed.
  for (std::string_view bad : {"[", "[abc", "win[!", "[]", "[z-a]"}) {
    EXPECT_FALSE(GlobPattern::compile(bad).has_value()) << bad;
  }
}

TEST(GlobPattern, ManyStarsStayFast) {
  // A naive backtracking matcher takes exponential time on this.
  auto pattern = GlobPattern::compile("*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(pattern);
  // 2000 'a' characters with no 'b' cannot match, and the match must still give up quickly.
  EXPECT_FALSE(pattern->matches(std::string(2000, 'a')));
}

}  // namespace
