// The page bridge: the script that gives every frame `window.bridge`, and the native end of
// its calls, the "ipc" URI scheme.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/authority.h"
#include "shell/invoke.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GBytes GBytes;

namespace shell {

inline constexpr std::string_view kIpcScheme = "ipc";

// The bridge script with the invoke key sealed into its closure.
std::string bridge_script(std::string_view invoke_key);

// A script that calls the page function registered under `id` with `value`, when the main
// frame still shows `document` (the name its requests carry).
std::string callback_script(std::string_view document, std::uint64_t id, const Json& value);

// Compares in time that depends only on the expected key's length, not on where they differ.
bool keys_equal(std::string_view expected, std::string_view given);

// Decodes %XX escapes; a malformed escape is kept as it is.
std::string percent_decode(std::string_view text);

// The command name of an "ipc://localhost/<percent-encoded name>" URI (query and fragment
// ignored), or nullopt when the URI is not of that form.
std::optional<std::string> command_from_uri(std::string_view uri);

// The call's arguments from the request body: raw bytes for application/octet-stream, else JSON
// (an empty body is JSON null), parsed from the body where it lies. Invalid JSON and nesting
// deeper than kMaxJsonDepth give the rejection text.
std::expected<Payload, std::string> payload_from_body(std::string_view content_type, Bytes body);

// The body of an answer, held as the text or bytes it was made as and handed to WebKit without
// a copy. Copies share it; it may be made and dropped on any thread.
class AnswerBody {
 public:
  AnswerBody();
  explicit AnswerBody(std::string text);
  explicit AnswerBody(Bytes bytes);
  AnswerBody(const AnswerBody& other);
  AnswerBody& operator=(AnswerBody other) noexcept;
  ~AnswerBody();

  [[nodiscard]] std::string_view view() const;
  [[nodiscard]] std::size_t size() const { return view().size(); }
  [[nodiscard]] bool empty() const { return size() == 0; }
  // A new reference to the bytes (transfer full).
  [[nodiscard]] GBytes* bytes() const;

 private:
  GBytes* bytes_;
};

// One request on the ipc scheme, as read from WebKit.
struct IpcRequest {
  std::string method;
  std::string uri;
  std::optional<std::string> origin;
  std::optional<std::string> key;
  std::string callback;
  std::string error;
  std::string content_type;
  std::string document;  // the sending document's name
  std::string frame;     // "main" for the window's main frame
  Bytes body;
  std::optional<std::string> body_error;  // why the body could not be read whole
};

// What a request is finished with.
struct IpcAnswer {
  unsigned status = 200;
  std::string content_type;  // none when empty
  AnswerBody body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// 204 with the CORS headers a preflight asks for.
IpcAnswer preflight_answer(const std::optional<std::string>& origin);
// 200 with the JSON text or bytes of an answer; 400 with the JSON rejection value. The reply's
// text or bytes become the answer's body as they are.
IpcAnswer reply_answer(Reply reply, const std::optional<std::string>& origin);
// An empty answer with `status`.
IpcAnswer empty_answer(unsigned status, const std::optional<std::string>& origin);

// What one request is judged by.
struct IpcEnv {
  std::string_view invoke_key;
  const OriginRules& rules;
  const Authority& authority;
  Caller caller;
};

// Finishes the request; may be called on any thread (it must move the answer to the main
// thread itself). Called exactly once per request.
using AnswerFn = std::function<void(IpcAnswer)>;
// Takes an admitted call on to its service or handler.
using DispatchFn = std::function<void(Invoke)>;

// Handles one request: preflight, method check, origin, invoke key, a command name that is
// UTF-8, admission, the body. An admitted call
// goes to `dispatch` with a responder that answers through `answer`; every other request is
// answered at once. A missing or wrong key writes one line to stderr and answers an empty 403,
// which the bridge script leaves unanswered on the page.
void handle_ipc_request(IpcRequest request, const IpcEnv& env, AnswerFn answer,
                        const DispatchFn& dispatch);

// Keeps freed large buffers (a big call's body, its parsed value, its answer) in the process
// for the next call rather than giving them back to the system at once: on a busy machine
// fresh pages cost far more than the copies themselves. Buffers up to 32 MiB come from the
// heap, and up to 64 MiB of free heap stays mapped. Called once, before the first request.
void keep_large_buffers();

// Reads method, URI, headers and body of a WebKit scheme request (main thread).
IpcRequest read_ipc_request(WebKitURISchemeRequest* request);
// Finishes a WebKit scheme request with `answer` (main thread).
void finish_ipc_request(WebKitURISchemeRequest* request, const IpcAnswer& answer);

}  // namespace shell
