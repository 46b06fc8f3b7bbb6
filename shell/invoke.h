// One page call as the shell hands it to a command: name, payload, responder and the grant
// entries that admitted it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/acl.h"

namespace shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The call's arguments: a JSON value, or raw bytes when the page sent a byte buffer.
using Payload = std::variant<Json, Bytes>;

// What the page's pending call is completed with.
struct Reply {
  enum class Kind { json, bytes, error };
  Kind kind = Kind::json;
  std::string json;  // JSON text: the answer (Kind::json) or the rejection value (Kind::error)
  Bytes bytes;       // the answer for Kind::bytes
};

// Text with which a call is rejected when every holder of its responder let go unanswered.
inline constexpr std::string_view kDroppedReply = "the command ended without an answer";

// Completes one pending page call exactly once. Copies share the call: the first answer wins,
// later ones are ignored. When the last copy goes away unanswered the call is rejected with
// kDroppedReply, so no request hangs. The sink may be called on any thread; the bridge's sink
// moves the answer to the main thread itself.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;

  Responder(Sink sink, std::string callback, std::string error);

  // Resolves with a JSON text that the caller has already written.
  void resolve_json_text(std::string json_text) const;
  void resolve(const Json& value) const;
  void resolve_bytes(Bytes bytes) const;
  // Rejects with `text` as a JSON string.
  void reject(std::string_view text) const;
  void reject_value(const Json& value) const;

  [[nodiscard]] bool answered() const;
  [[nodiscard]] const std::string& callback() const;
  [[nodiscard]] const std::string& error() const;

 private:
  struct State;
  void complete(Reply reply) const;
  std::shared_ptr<State> state_;
};

// The {found} part of an invalid-type text: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const Json& value);

struct Invoke {
  std::string command;
  Payload payload;
  Responder responder;
  // The entries that admitted the call; they point into the application's grants, which
  // outlive every call.
  std::vector<const GrantEntry*> grants;

  // Reads argument `key`. Errors are the page-facing rejection texts, e.g.
  // "invalid args `input` for command `convert_file`: command convert_file missing required key input".
  // Supported T: std::string, bool, std::int64_t, std::uint64_t, double, Json.
  template <class T>
  [[nodiscard]] std::expected<T, std::string> arg(std::string_view key) const;

  // As arg, but a missing member or a null value gives std::nullopt.
  template <class T>
  [[nodiscard]] std::expected<std::optional<T>, std::string> optional_arg(std::string_view key) const;
};

// A page-facing argument error for `key` of `command` with `detail` after the colon.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail);

}  // namespace shell
