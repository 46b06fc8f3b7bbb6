/*
 * Implements the shared answer state behind Responder and the typed argument readers of Invoke.
 * Every Responder copy holds the same State through a shared_ptr; complete sets the atomic flag
 * before calling the sink, so only the first answer reaches it, and the State destructor rejects
 * the call when the last copy goes away unanswered. Invoke::arg and optional_arg look up a payload
 * member through member, then convert checks its JSON type and turns a mismatch into a page-facing
 * text built from invalid_args, type_error and describe_found.
 */
#include "shell/invoke.h"

#include <atomic>
#include <limits>

#include "shell/json_text.h"

namespace shell {

struct Responder::State {
  Sink sink;
  std::string callback;
  std::string error;
  std::atomic<bool> answered{false};

  // Runs only when the last Responder copy is destroyed; the exchange keeps this from sending a
  // second reply after one was already given, and an empty sink means nothing is sent.
  ~State() {
    if (!answered.exchange(true) && sink) {
      sink(Reply{Reply::Kind::error, json_text(Json(std::string(kDroppedReply))), {}});
    }
  }
};

Responder::Responder(Sink sink, std::string callback, std::string error)
    : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->callback = std::move(callback);
  state_->error = std::move(error);
}

void Responder::complete(Reply reply) const {
  // The flag is set before the sink runs, so two threads answering at once still give one reply;
  // an answer counts as given even when the sink is empty.
  if (state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(reply));
}

void Responder::resolve_json_text(std::string json_text) const {
  complete(Reply{Reply::Kind::json, std::move(json_text), {}});
}

void Responder::resolve(const Json& value) const {
  complete(Reply{Reply::Kind::json, json_text(value), {}});
}

void Responder::resolve_bytes(Bytes bytes) const {
  complete(Reply{Reply::Kind::bytes, {}, std::move(bytes)});
}

void Responder::reject(std::string_view text) const { reject_value(Json(std::string(text))); }

void Responder::reject_value(const Json& value) const {
  complete(Reply{Reply::Kind::error, json_text(value), {}});
}

bool Responder::answered() const { return state_->answered.load(); }
const std::string& Responder::callback() const { return state_->callback; }
const std::string& Responder::error() const { return state_->error; }

std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // parse_json reads every non-negative integer as unsigned, so a page's 5 is described here as
    // "integer `5`".
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + json_text(value);
    case Json::value_t::array:
    // A binary value is described the same way as an array.
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::discarded:
      break;
  }
  return "unknown";
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return text;
}

namespace {

// The member `key` of the payload, or the page-facing text of why there is none.
std::expected<const Json*, std::string> member(const Invoke& call, std::string_view key,
                                               bool null_if_missing) {
  // A byte payload has no members, so every key read from it is an error.
  if (std::holds_alternative<Bytes>(call.payload)) {
    std::string detail = "command ";
    detail.append(call.command).append(" expected a value for key ").append(key);
    detail.append(" but the IPC call used a bytes payload");
    return std::unexpected(invalid_args(call.command, key, detail));
  }
  const Json& body = std::get<Json>(call.payload);
  // A body that is not an object (an array, null, a number) is treated as having no member at all,
  // so optional_arg gives nullopt for it.
  if (body.is_object()) {
    if (auto it = body.find(key); it != body.end()) return &*it;
  }
  if (null_if_missing) return nullptr;
  std::string detail = "command ";
  detail.append(call.command).append(" missing required key ").append(key);
  return std::unexpected(invalid_args(call.command, key, detail));
}

std::string type_error(const Invoke& call, std::string_view key, const Json& value,
                       std::string_view expected) {
  std::string detail = "invalid type: " + describe_found(value) + ", expected ";
  detail.append(expected);
  return invalid_args(call.command, key, detail);
}

template <class T>
std::expected<T, std::string> convert(const Invoke& call, std::string_view key, const Json& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return std::unexpected(type_error(call, key, v, "a string"));
    return v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return std::unexpected(type_error(call, key, v, "a boolean"));
    return v.get<bool>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    // nlohmann reports unsigned values as integers too, hence the exclusion; an unsigned value is
    // accepted only up to 2^63-1, so 2^63 is refused as not an i64.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() &&
        v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    return std::unexpected(type_error(call, key, v, "i64"));
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    // A negative integer such as -1 is stored signed and so is refused as u64.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    return std::unexpected(type_error(call, key, v, "u64"));
  } else if constexpr (std::is_same_v<T, double>) {
    // Integers are accepted as f64 as well and converted to double.
    if (!v.is_number()) return std::unexpected(type_error(call, key, v, "f64"));
    return v.get<double>();
  } else {
    // Any JSON type is accepted and returned as a Json value.
    static_assert(std::is_same_v<T, Json>);
    return v;
  }
}

}  // namespace

template <class T>
std::expected<T, std::string> Invoke::arg(std::string_view key) const {
  // A required key: a missing member is an error, and a present null goes to convert, which
  // refuses it for every type but Json.
  auto found = member(*this, key, false);
  if (!found) return std::unexpected(std::move(found.error()));
  return convert<T>(*this, key, **found);
}

template <class T>
std::expected<std::optional<T>, std::string> Invoke::optional_arg(std::string_view key) const {
  auto found = member(*this, key, true);
  if (!found) return std::unexpected(std::move(found.error()));
  // Both an absent member and an explicit null give nullopt; a value of the wrong type is still an
  // error.
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>{};
  auto value = convert<T>(*this, key, **found);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>{std::move(*value)};
}

// The template bodies live only in this file, so each supported type is instantiated here; any
// other T fails to link.
#define SHELL_INVOKE_ARG(T)                                                                   \
  template std::expected<T, std::string> Invoke::arg<T>(std::string_view) const;             \
  template std::expected<std::optional<T>, std::string> Invoke::optional_arg<T>(std::string_view) const;
SHELL_INVOKE_ARG(std::string)
SHELL_INVOKE_ARG(bool)
SHELL_INVOKE_ARG(std::int64_t)
SHELL_INVOKE_ARG(std::uint64_t)
SHELL_INVOKE_ARG(double)
SHELL_INVOKE_ARG(Json)
#undef SHELL_INVOKE_ARG

}  // namespace shell
