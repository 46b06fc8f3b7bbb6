// A ServiceContext without GTK for service tests, and a way to call one command and read its
// answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/context.h"
#include "shell/event_bus.h"
#include "shell/fs_scope.h"
#include "shell/invoke.h"
#include "shell/resources.h"
#include "shell/service.h"

namespace testing_support {

using shell::Bytes;
using shell::Json;
using shell::Reply;

// Every hook either runs its argument inline or hands out a public member. A test can set `lists`,
// `main_frame` and `app` before a call and read `scope_requests` and `callbacks` afterwards. The
// window and web view are null.
class FakeContext : public shell::ServiceContext {
 public:
  GtkWindow* window() override { return nullptr; }
  WebKitWebView* webview() override { return nullptr; }
  shell::FsScope& fs_scope() override { return scope; }
  const shell::AppContext& app_context() override { return app; }
  // Work runs on the calling thread before spawn or on_main returns. So a reply a command gives
  // from worker or main-thread work has already arrived when `call` returns.
  void spawn(std::function<void()> work) override { work(); }
  void on_main(std::function<void()> fn) override { fn(); }
  std::string_view window_label() override { return "main"; }
  // Logs which service asked, ignores the grant entries, and returns the same `lists` for every
  // request.
  shell::ScopeLists scope_lists(std::string_view service,
                                const std::vector<const shell::GrantEntry*>&) override {
    scope_requests.emplace_back(service);
    return lists;
  }
  void call_page_callback(std::uint64_t id, const Json& value) override {
    callbacks.emplace_back(id, value);
  }
  shell::ResourceTable& resources() override { return table; }
  shell::EventBus& events() override { return bus; }
  bool caller_in_main_frame() override { return main_frame; }

  shell::FsScope scope;
  shell::ResourceTable table;
  shell::EventBus bus;
  bool main_frame = true;
  shell::AppContext app;
  shell::ScopeLists lists;
  std::vector<std::string> scope_requests;
  std::vector<std::pair<std::uint64_t, Json>> callbacks;
};

// What one call was answered with.
struct Answer {
  std::optional<Reply> reply;

  // False both when no reply arrived and when the reply is a rejection. A JSON or byte reply
  // counts as ok.
  [[nodiscard]] bool ok() const { return reply && reply->kind != Reply::Kind::error; }
  [[nodiscard]] Json json() const {
    // EXPECT rather than ASSERT: a wrong kind is recorded as a failure, and a null Json comes back
    // so the test can carry on.
    EXPECT_TRUE(reply && reply->kind == Reply::Kind::json) << describe();
    return reply && reply->kind == Reply::Kind::json ? Json::parse(reply->json) : Json();
  }
  [[nodiscard]] Bytes bytes() const {
    EXPECT_TRUE(reply && reply->kind == Reply::Kind::bytes) << describe();
    return reply ? reply->bytes : Bytes{};
  }
  [[nodiscard]] std::string text() const {
    const Bytes b = bytes();
    return std::string(b.begin(), b.end());
  }
  // The rejection value (a JSON string for every rejection of these services).
  [[nodiscard]] std::string error() const {
    EXPECT_TRUE(reply && reply->kind == Reply::Kind::error) << describe();
    if (!reply || reply->kind != Reply::Kind::error) return {};
    Json value = Json::parse(reply->json);
    // A string rejection is returned unquoted. Any other JSON value comes back as its dump, e.g.
    // {"code":1} stays as that text.
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  [[nodiscard]] std::string describe() const {
    if (!reply) return "no answer";
    switch (reply->kind) {
      case Reply::Kind::json: return "answer " + reply->json;
      case Reply::Kind::bytes: return "answer of " + std::to_string(reply->bytes.size()) + " bytes";
      case Reply::Kind::error: return "rejection " + reply->json;
    }
    return "?";
  }
};

// Calls `command` of `service` and returns the answer it gave by the time it returned (the
// fake runs worker and main-thread work inline).
inline Answer call(const shell::Service& service, shell::ServiceContext& ctx, const std::string& command,
                   shell::Payload payload = Json::object()) {
  // The slot and mutex are shared with the responder's callback, so they outlive this frame if the
  // service keeps a copy of the responder.
  auto slot = std::make_shared<std::optional<Reply>>();
  auto lock = std::make_shared<std::mutex>();
  shell::Responder responder([slot, lock](Reply reply) {
    std::lock_guard guard(*lock);
    *slot = std::move(reply);
  }, "1", "2");
  auto it = service.commands.find(command);
  if (it == service.commands.end()) {
    ADD_FAILURE() << service.name << " has no command " << command;
    // An Answer with no reply, so ok() is false and the accessors report "no answer".
    return {};
  }
  // Through text and back, as the page's arguments arrive: non-negative numbers parse as
  // unsigned.
  if (auto* json = std::get_if<Json>(&payload)) payload = Json::parse(json->dump());
  it->second(shell::Invoke{command, std::move(payload), responder, {}}, ctx);
  // Taken so the read of the slot cannot overlap a reply being stored by the callback.
  std::lock_guard guard(*lock);
  return Answer{*slot};
}

}  // namespace testing_support
