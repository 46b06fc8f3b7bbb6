#include "shell/bridge.h"

#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "shell/gobject.h"
#include "shell/json_text.h"

namespace shell {

namespace {

// Injected at document start into every frame. Everything the call path needs is captured
// before page code runs: functions are called through the captured Reflect.apply, and every
// object the bridge hands to fetch or keeps for itself has no prototype, so no getter or method
// that the page later puts on a prototype or a global is ever reached with the key or with an
// answer. (The page's own arguments still go through JSON.stringify, toJSON included.)
//
// A 403 with an empty body is the shell refusing the invoke key: the promise is left pending
// on purpose, so a frame without the right key learns nothing from the answer.
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'bridge')) return;
  const KEY = @KEY@;
  const apply = Reflect.apply;
  const accessor = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const fetchFn = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const isView = ArrayBuffer.isView;
  const toText = String;
  const PromiseType = Promise;
  const ErrorType = Error;
  const ArrayBufferType = ArrayBuffer;
  const then = Promise.prototype.then;
  const startsWith = String.prototype.startsWith;
  const statusOf = accessor(Response.prototype, 'status');
  const headersOf = accessor(Response.prototype, 'headers');
  const headerOf = Headers.prototype.get;
  const textOf = Response.prototype.text;
  const bytesOf = Response.prototype.arrayBuffer;
  const callbacks = { __proto__: null };
  let nextId = 1;
  // This document's name on every call, and whether it is the window's main frame: callback
  // numbers start again in every document, so the shell names the document it calls back.
  const DOCUMENT = (function () {
    const words = new Uint32Array(4);
    crypto.getRandomValues(words);
    let name = '';
    for (let i = 0; i < words.length; i++) name += words[i].toString(16).padStart(8, '0');
    return name;
  })();
  const FRAME = window.top === window ? 'main' : 'sub';

  function transformCallback(fn, once = false) {
    const id = nextId++;
    callbacks[id] = { __proto__: null, fn: fn, once: !!once };
    return id;
  }

  function runCallback(id, value) {
    const entry = callbacks[id];
    if (entry === undefined) return;
    if (entry.once) delete callbacks[id];
    if (typeof entry.fn === 'function') entry.fn(value);
  }

  function runDocumentCallback(document, id, value) {
    if (document === DOCUMENT) runCallback(id, value);
  }

  // Typed arrays and DataViews go as they are: fetch sends the bytes they view.
  function encodeArgs(args) {
    if (args instanceof ArrayBufferType || isView(args)) {
      return { __proto__: null, body: args, type: 'application/octet-stream' };
    }
    const text = stringify(args);
    return { __proto__: null, body: text === undefined ? 'null' : text, type: 'application/json' };
  }

  const settle = (promise, onValue, onError) => apply(then, promise, [onValue, onError]);
  const reason = (e) => (e instanceof ErrorType ? e.message : toText(e));

  function invoke(cmd, args = {}) {
    return new PromiseType(function (resolve, reject) {
      let url, encoded;
      try {
        url = 'ipc://localhost/' + encode(toText(cmd));
        encoded = encodeArgs(args);
      } catch (e) {
        reject(reason(e));
        return;
      }
      const ok = transformCallback(function (v) { delete callbacks[err]; resolve(v); }, true);
      const err = transformCallback(function (e) { delete callbacks[ok]; reject(e); }, true);
      const failed = function (e) { runCallback(err, reason(e)); };
      const request = fetchFn(url, {
        __proto__: null,
        method: 'POST',
        body: encoded.body,
        headers: {
          __proto__: null,
          'Content-Type': encoded.type,
          'Invoke-Key': KEY,
          'Invoke-Callback': toText(ok),
          'Invoke-Error': toText(err),
          'Invoke-Document': DOCUMENT,
          'Invoke-Frame': FRAME,
        },
      });
      settle(request, function (response) {
        const status = apply(statusOf, response, []);
        const success = status >= 200 && status < 300;
        const kind = apply(headerOf, apply(headersOf, response, []), ['Content-Type']) || '';
        if (success && apply(startsWith, kind, ['application/octet-stream'])) {
          settle(apply(bytesOf, response, []), function (bytes) { runCallback(ok, bytes); }, failed);
          return;
        }
        settle(apply(textOf, response, []), function (text) {
          if (status === 403 && text === '') {
            delete callbacks[ok];
            delete callbacks[err];
            return;
          }
          let value = null;
          if (text !== '') {
            try { value = parse(text); } catch (_) { value = text; }
          }
          runCallback(success ? ok : err, value);
        }, failed);
      }, failed);
    });
  }

  const bridge = {};
  Object.defineProperty(bridge, 'invoke', { value: invoke, enumerable: true });
  Object.defineProperty(bridge, 'transformCallback', { value: transformCallback, enumerable: true });
  Object.defineProperty(bridge, '__runCallback', { value: runDocumentCallback, enumerable: false });
  Object.defineProperty(bridge, '__document', { value: DOCUMENT, enumerable: false });
  Object.freeze(bridge);
  Object.defineProperty(window, 'bridge', {
    value: bridge, writable: false, configurable: false, enumerable: true,
  });
})();
)JS";

// Must name every header the bridge script sets, because a fetch whose preflight does not allow
// one of its headers is never sent as a POST.
constexpr std::string_view kAllowHeaders =
    "Content-Type, Invoke-Key, Invoke-Callback, Invoke-Error, Invoke-Document, Invoke-Frame";
constexpr std::string_view kAllowMethods = "POST, OPTIONS";

// A request without an Origin header gets no Access-Control-Allow-Origin; otherwise the request's
// own Origin is echoed back as sent.
void add_origin(IpcAnswer& answer, const std::optional<std::string>& origin) {
  if (origin) answer.headers.emplace_back("Access-Control-Allow-Origin", *origin);
}

// Gives the value of one hex digit in either case, or -1, which percent_decode takes as a
// malformed escape; 'b' gives 11 and 'G' gives -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Page-controlled text for a log line: control characters escaped, so it stays one line.
std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Bytes below 0x20 and DEL become four characters, so a newline (0x0a) becomes \x0a; the
    // five-byte buffer holds those four and the terminating NUL. Bytes from 0x80 up are copied
    // unchanged.
    if (c < 0x20 || c == 0x7F) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// The template holds one @KEY@ marker, and its five characters are replaced by the key written as
// an escaped string literal, so no character of the key can end the literal and run as script.
std::string bridge_script(std::string_view invoke_key) {
  std::string script(kBridgeTemplate);
  // The key is written as a JSON string literal, which is also a valid JS literal.
  std::string literal = Json(std::string(invoke_key)).dump(-1, ' ', true);
  auto at = script.find("@KEY@");
  script.replace(at, 5, literal);
  return script;
}

// Builds one statement that does nothing when the page has no window.bridge or no __runCallback.
// Example: document "ab", id 7 and value {"x":1} give ...b.__runCallback("ab", 7, {"x":1}); })();,
// which runs callback 7 only if the page's own document name is "ab". The replace handler turns
// invalid UTF-8 into U+FFFD instead of throwing.
std::string callback_script(std::string_view document, std::uint64_t id, const Json& value) {
  std::string script = "(function () { const b = window.bridge; if (b && b.__runCallback) b.__runCallback(";
  script += Json(std::string(document)).dump(-1, ' ', true, Json::error_handler_t::replace);
  script += ", ";
  script += std::to_string(id);
  script += ", ";
  // ASCII-only JSON: no raw U+2028/U+2029 or other characters that could end the literal.
  script += value.dump(-1, ' ', true, Json::error_handler_t::replace);
  script += "); })();";
  return script;
}

bool keys_equal(std::string_view expected, std::string_view given) {
  // The loop always runs expected.size() times and ORs every byte difference into diff, reading 0
  // past the end of given. A length mismatch sets diff up front: "abc" against "abcd" compares
  // three equal bytes and still gives false.
  unsigned char diff = expected.size() == given.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(static_cast<unsigned char>(expected[i]) ^ g);
  }
  return diff == 0;
}

// Decodes only a '%' followed by two hex digits, so "a%2fb%zz%4" becomes "a/b%zz%4". A decoded
// byte may be anything, including NUL or a byte that is not UTF-8, which is why the caller checks
// is_utf8 later.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> command_from_uri(std::string_view uri) {
  constexpr std::string_view prefix = "ipc://localhost/";
  if (!uri.starts_with(prefix)) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  return percent_decode(rest);
}

std::expected<Payload, std::string> payload_from_body(std::string_view content_type, Bytes body) {
  // Parameters after ';' are dropped before the match, so "application/octet-stream; x=1" still
  // gives raw bytes. Any other type, or none at all, is read as JSON.
  std::string_view type = content_type.substr(0, content_type.find(';'));
  if (type == "application/octet-stream") return Payload{std::move(body)};
  // Checked after the octet-stream case, so an empty byte body stays empty bytes, while an empty
  // JSON body is null rather than a parse error.
  if (body.empty()) return Payload{Json(nullptr)};
  auto value = parse_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!value) {
    // Too-deep nesting gets its own message naming kMaxJsonDepth; every other parse failure gets
    // the one generic message.
    if (value.error() == JsonError::too_deep) {
      return std::unexpected("the call's arguments are nested deeper than " + std::to_string(kMaxJsonDepth) +
                             " levels");
    }
    return std::unexpected(std::string("the call's arguments are not valid JSON"));
  }
  return Payload{std::move(*value)};
}

namespace {

// Hands a string or byte vector to a GBytes without copying its contents. The value is moved into
// a heap object that is never moved again, so data() stays valid, and the free function deletes
// that object when the last reference goes. An empty value needs no owner and gets an empty
// GBytes.
template <class T>
GBytes* own_as_bytes(T value) {
  if (value.empty()) return g_bytes_new(nullptr, 0);
  auto* held = new T(std::move(value));
  return g_bytes_new_with_free_func(held->data(), held->size(), [](gpointer p) { delete static_cast<T*>(p); },
                                    held);
}

}  // namespace

AnswerBody::AnswerBody() : bytes_(g_bytes_new(nullptr, 0)) {}
AnswerBody::AnswerBody(std::string text) : bytes_(own_as_bytes(std::move(text))) {}
AnswerBody::AnswerBody(Bytes bytes) : bytes_(own_as_bytes(std::move(bytes))) {}
// Copies share one GBytes by taking another reference.
AnswerBody::AnswerBody(const AnswerBody& other) : bytes_(g_bytes_ref(other.bytes_)) {}
// Takes its argument by value and swaps, so the old GBytes is released by other's destructor.
// Self-assignment leaves the reference count unchanged: plus one for the copy, minus one when it
// is destroyed.
AnswerBody& AnswerBody::operator=(AnswerBody other) noexcept {
  std::swap(bytes_, other.bytes_);
  return *this;
}
AnswerBody::~AnswerBody() { g_bytes_unref(bytes_); }

std::string_view AnswerBody::view() const {
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes_, &size);
  // An empty GBytes may give a null data pointer, so size 0 returns a default string_view instead
  // of building one from that pointer.
  return size == 0 ? std::string_view() : std::string_view(static_cast<const char*>(data), size);
}

// The caller owns the returned reference and must release it; finish_ipc_request holds it in a
// GBytesPtr.
GBytes* AnswerBody::bytes() const { return g_bytes_ref(bytes_); }

IpcAnswer preflight_answer(const std::optional<std::string>& origin) {
  IpcAnswer answer;
  // A preflight gets no body. Max-Age 600 lets the browser reuse the result for 600 seconds before
  // asking again.
  answer.status = 204;
  add_origin(answer, origin);
  answer.headers.emplace_back("Access-Control-Allow-Headers", kAllowHeaders);
  answer.headers.emplace_back("Access-Control-Allow-Methods", kAllowMethods);
  answer.headers.emplace_back("Access-Control-Max-Age", "600");
  return answer;
}

IpcAnswer reply_answer(Reply reply, const std::optional<std::string>& origin) {
  IpcAnswer answer;
  // Error replies get 400, so the script's 2xx test fails and the parsed JSON goes to the error
  // callback. JSON and byte replies both get 200 and are told apart only by the content type,
  // which the script checks for application/octet-stream.
  switch (reply.kind) {
    case Reply::Kind::json:
      answer.status = 200;
      answer.content_type = "application/json";
      answer.body = AnswerBody(std::move(reply.json));
      break;
    case Reply::Kind::bytes:
      answer.status = 200;
      answer.content_type = "application/octet-stream";
      answer.body = AnswerBody(std::move(reply.bytes));
      break;
    case Reply::Kind::error:
      answer.status = 400;
      answer.content_type = "application/json";
      answer.body = AnswerBody(std::move(reply.json));
      break;
  }
  add_origin(answer, origin);
  return answer;
}

// Carries no content type and an empty body. The script leaves an empty 403 unanswered, and hands
// any other empty answer to a callback as null, such as the 404 and 405 below.
IpcAnswer empty_answer(unsigned status, const std::optional<std::string>& origin) {
  IpcAnswer answer;
  answer.status = status;
  add_origin(answer, origin);
  return answer;
}

void handle_ipc_request(IpcRequest request, const IpcEnv& env, AnswerFn answer,
                        const DispatchFn& dispatch) {
  // Answered before any key check, because a preflight carries only the names of the custom
  // headers, not their values, so it has no key to check.
  if (request.method == "OPTIONS") {
    answer(preflight_answer(request.origin));
    return;
  }
  if (request.method != "POST") {
    IpcAnswer refused = empty_answer(405, request.origin);
    refused.headers.emplace_back("Allow", kAllowMethods);
    answer(std::move(refused));
    return;
  }
  auto command = command_from_uri(request.uri);
  if (!command) {
    answer(empty_answer(404, request.origin));
    return;
  }

  Origin origin = classify_origin(request.origin, env.rules);

  // A bad key is answered with an empty 403 directly, not through a Responder, so no callback runs
  // on the page. The log line escapes the command and origin because both come from the page.
  if (!request.key || !keys_equal(env.invoke_key, *request.key)) {
    std::fprintf(stderr, "ipc: refused a call of %s from %s: the invoke key is %s\n",
                 printable(*command).c_str(),
                 origin.text.empty() ? "an unknown origin" : printable(origin.text).c_str(),
                 request.key ? "wrong" : "missing");
    answer(empty_answer(403, request.origin));
    return;
  }

  // From here every answer is built from a Reply. The lambda keeps the request's Origin so that
  // the later answer echoes it, and the Responder is handed the page's callback and error numbers.
  auto finish = [answer = std::move(answer), origin = request.origin](Reply reply) {
    answer(reply_answer(std::move(reply), origin));
  };
  Responder responder(std::move(finish), std::move(request.callback), std::move(request.error));

  // Refused before lookup: a name that is not UTF-8 names no command, and the refusal shows it
  // with U+FFFD in place of the bad bytes.
  if (!is_utf8(*command)) {
    responder.reject("invalid command name \"" + lossy_utf8(*command) + "\": not valid UTF-8");
    return;
  }
  // A body that could not be read whole is refused before admission, with the reader's own error
  // message.
  if (request.body_error) {
    responder.reject("the call's arguments could not be read: " + *request.body_error);
    return;
  }
  // Admission comes before the body is parsed, so arguments of a command the caller may not use
  // are never parsed. The grants it returns travel on with the Invoke.
  auto grants = env.authority.admit(*command, env.caller, origin);
  if (!grants) {
    responder.reject(grants.error());
    return;
  }
  auto payload = payload_from_body(request.content_type, std::move(request.body));
  if (!payload) {
    responder.reject(payload.error());
    return;
  }
  // dispatch takes ownership of the command, arguments, responder and grants; the responder's
  // answer fn may then finish the request from any thread.
  dispatch(Invoke{std::move(*command), std::move(*payload), std::move(responder), std::move(*grants)});
}

void keep_large_buffers() {
  // 32 << 20 is 33554432 bytes and 64 << 20 is 67108864. Setting M_MMAP_THRESHOLD explicitly also
  // stops glibc from moving that threshold by itself.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

IpcRequest read_ipc_request(WebKitURISchemeRequest* request) {
  IpcRequest out;
  // Pieces that are missing stay empty. origin and key stay nullopt when absent, which lets
  // handle_ipc_request tell a missing key from a wrong one in its log line.
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) out.method = method;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) out.uri = uri;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    auto header = [&](const char* name) -> std::optional<std::string> {
      const char* value = soup_message_headers_get_one(headers, name);
      if (!value) return std::nullopt;
      return std::string(value);
    };
    out.origin = header("Origin");
    out.key = header("Invoke-Key");
    out.callback = header("Invoke-Callback").value_or("");
    out.error = header("Invoke-Error").value_or("");
    out.content_type = header("Content-Type").value_or("");
    out.document = header("Invoke-Document").value_or("");
    out.frame = header("Invoke-Frame").value_or("");
  }
  // adopt takes over the reference the getter returns. A request without a body gives null and
  // leaves out.body empty.
  GObjectPtr<GInputStream> body = adopt(webkit_uri_scheme_request_get_http_body(request));
  if (body) {
    // Read straight into the body, sized from Content-Length when the request has one.
    std::size_t expected = 0;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      if (const char* length = soup_message_headers_get_one(headers, "Content-Length")) {
        // A Content-Length that is not a number parses to 0, which only means the buffer is not
        // presized.
        expected = static_cast<std::size_t>(std::strtoull(length, nullptr, 10));
      }
    }
    constexpr std::size_t kChunk = 1 << 16;
    std::size_t used = 0;
    // Presizing is capped at 1 GiB (1 << 30). One extra chunk keeps the final read, the one that
    // returns 0, from first doubling the buffer. Example: Content-Length 100000 gives 165536
    // bytes; one read of 100000 leaves 65536 free, the next read returns 0, and the body is cut to
    // 100000.
    out.body.resize(std::min<std::size_t>(expected, std::size_t{1} << 30) + kChunk);
    while (true) {
      // Whenever less than 64 KiB is free the buffer doubles, so each read offers at least 64 KiB.
      if (out.body.size() - used < kChunk) out.body.resize(out.body.size() * 2);
      GError* raw_error = nullptr;
      gssize n = g_input_stream_read(body.get(), out.body.data() + used, out.body.size() - used, nullptr,
                                     &raw_error);
      GErrorPtr error(raw_error);
      // On a read error the bytes read so far are kept and body_error records the message;
      // handle_ipc_request then refuses the call with it.
      if (n < 0) {
        // Out of descriptors, say: the call is still answered, with why.
        out.body_error = error ? error->message : "unknown error";
        break;
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    out.body.resize(used);
  }
  return out;
}

void finish_ipc_request(WebKitURISchemeRequest* request, const IpcAnswer& answer) {
  // bytes() gives a new reference, which bytes owns. The memory stream takes its own, so the body
  // stays alive for as long as WebKit reads the stream.
  GBytesPtr bytes(answer.body.bytes());
  GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, nullptr);
  if (!answer.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // Replace rather than append, so a Content-Type already in answer.headers does not leave a
  // second value beside answer.content_type.
  if (!answer.content_type.empty()) {
    soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  }
  // The response takes over the headers.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace shell
