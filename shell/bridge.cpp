#include "shell/bridge.h"

#include <webkit2/webkit2.h>

#include <cstdio>

#include "shell/gobject.h"

namespace shell {

namespace {

// Injected at document start into every frame. Everything the call path needs (fetch, JSON,
// the key) is captured before page code runs, so a page that replaces fetch or JSON later
// cannot read the key or the answers.
//
// A 403 with an empty body is the shell refusing the invoke key: the promise is left pending
// on purpose, so a frame without the right key learns nothing from the answer.
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'bridge')) return;
  const KEY = @KEY@;
  const fetchFn = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const isView = ArrayBuffer.isView;
  const toText = String;
  const callbacks = new Map();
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
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function runCallback(id, value) {
    const entry = callbacks.get(id);
    if (entry === undefined) return;
    if (entry.once) callbacks.delete(id);
    if (typeof entry.fn === 'function') entry.fn(value);
  }

  function runDocumentCallback(document, id, value) {
    if (document === DOCUMENT) runCallback(id, value);
  }

  function encodeArgs(args) {
    if (args instanceof ArrayBuffer) return [args, 'application/octet-stream'];
    if (isView(args)) {
      return [args.buffer.slice(args.byteOffset, args.byteOffset + args.byteLength),
              'application/octet-stream'];
    }
    const text = stringify(args);
    return [text === undefined ? 'null' : text, 'application/json'];
  }

  function invoke(cmd, args = {}) {
    return new Promise(function (resolve, reject) {
      let body, type;
      try {
        [body, type] = encodeArgs(args);
      } catch (e) {
        reject(e instanceof Error ? e.message : toText(e));
        return;
      }
      const ok = transformCallback(function (v) { callbacks.delete(err); resolve(v); }, true);
      const err = transformCallback(function (e) { callbacks.delete(ok); reject(e); }, true);
      fetchFn('ipc://localhost/' + encode(toText(cmd)), {
        method: 'POST',
        body: body,
        headers: {
          'Content-Type': type,
          'Invoke-Key': KEY,
          'Invoke-Callback': toText(ok),
          'Invoke-Error': toText(err),
          'Invoke-Document': DOCUMENT,
          'Invoke-Frame': FRAME,
        },
      }).then(async function (response) {
        const kind = response.headers.get('Content-Type') || '';
        if (response.ok && kind.startsWith('application/octet-stream')) {
          runCallback(ok, await response.arrayBuffer());
          return;
        }
        const text = await response.text();
        if (response.status === 403 && text === '') {
          callbacks.delete(ok);
          callbacks.delete(err);
          return;
        }
        let value = null;
        if (text !== '') {
          try { value = parse(text); } catch (_) { value = text; }
        }
        runCallback(response.ok ? ok : err, value);
      }).catch(function (e) {
        runCallback(err, e instanceof Error ? e.message : toText(e));
      });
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

constexpr std::string_view kAllowHeaders =
    "Content-Type, Invoke-Key, Invoke-Callback, Invoke-Error, Invoke-Document, Invoke-Frame";
constexpr std::string_view kAllowMethods = "POST, OPTIONS";

void add_origin(IpcAnswer& answer, const std::optional<std::string>& origin) {
  if (origin) answer.headers.emplace_back("Access-Control-Allow-Origin", *origin);
}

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

std::string bridge_script(std::string_view invoke_key) {
  std::string script(kBridgeTemplate);
  // The key is written as a JSON string literal, which is also a valid JS literal.
  std::string literal = Json(std::string(invoke_key)).dump(-1, ' ', true);
  auto at = script.find("@KEY@");
  script.replace(at, 5, literal);
  return script;
}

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
  unsigned char diff = expected.size() == given.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(static_cast<unsigned char>(expected[i]) ^ g);
  }
  return diff == 0;
}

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
  std::string_view type = content_type.substr(0, content_type.find(';'));
  if (type == "application/octet-stream") return Payload{std::move(body)};
  if (body.empty()) return Payload{Json(nullptr)};
  Json value = Json::parse(body.begin(), body.end(), nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("the call's arguments are not valid JSON"));
  return Payload{std::move(value)};
}

IpcAnswer preflight_answer(const std::optional<std::string>& origin) {
  IpcAnswer answer;
  answer.status = 204;
  add_origin(answer, origin);
  answer.headers.emplace_back("Access-Control-Allow-Headers", kAllowHeaders);
  answer.headers.emplace_back("Access-Control-Allow-Methods", kAllowMethods);
  answer.headers.emplace_back("Access-Control-Max-Age", "600");
  return answer;
}

IpcAnswer reply_answer(const Reply& reply, const std::optional<std::string>& origin) {
  IpcAnswer answer;
  switch (reply.kind) {
    case Reply::Kind::json:
      answer.status = 200;
      answer.content_type = "application/json";
      answer.body.assign(reply.json.begin(), reply.json.end());
      break;
    case Reply::Kind::bytes:
      answer.status = 200;
      answer.content_type = "application/octet-stream";
      answer.body = reply.bytes;
      break;
    case Reply::Kind::error:
      answer.status = 400;
      answer.content_type = "application/json";
      answer.body.assign(reply.json.begin(), reply.json.end());
      break;
  }
  add_origin(answer, origin);
  return answer;
}

IpcAnswer empty_answer(unsigned status, const std::optional<std::string>& origin) {
  IpcAnswer answer;
  answer.status = status;
  add_origin(answer, origin);
  return answer;
}

void handle_ipc_request(IpcRequest request, const IpcEnv& env, AnswerFn answer,
                        const DispatchFn& dispatch) {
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

  if (!request.key || !keys_equal(env.invoke_key, *request.key)) {
    std::fprintf(stderr, "ipc: refused a call of %s from %s: the invoke key is %s\n",
                 printable(*command).c_str(),
                 origin.text.empty() ? "an unknown origin" : printable(origin.text).c_str(),
                 request.key ? "wrong" : "missing");
    answer(empty_answer(403, request.origin));
    return;
  }

  auto finish = [answer = std::move(answer), origin = request.origin](Reply reply) {
    answer(reply_answer(reply, origin));
  };
  Responder responder(std::move(finish), std::move(request.callback), std::move(request.error));

  if (request.body_error) {
    responder.reject("the call's arguments could not be read: " + *request.body_error);
    return;
  }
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
  dispatch(Invoke{std::move(*command), std::move(*payload), std::move(responder), std::move(*grants)});
}

IpcRequest read_ipc_request(WebKitURISchemeRequest* request) {
  IpcRequest out;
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
  GObjectPtr<GInputStream> body = adopt(webkit_uri_scheme_request_get_http_body(request));
  if (body) {
    char buffer[16384];
    while (true) {
      GError* raw_error = nullptr;
      gssize n = g_input_stream_read(body.get(), buffer, sizeof buffer, nullptr, &raw_error);
      GErrorPtr error(raw_error);
      if (n < 0) {
        // Out of descriptors, say: the call is still answered, with why.
        out.body_error = error ? error->message : "unknown error";
        break;
      }
      if (n == 0) break;
      out.body.insert(out.body.end(), buffer, buffer + n);
    }
  }
  return out;
}

void finish_ipc_request(WebKitURISchemeRequest* request, const IpcAnswer& answer) {
  GBytesPtr bytes(g_bytes_new(answer.body.data(), answer.body.size()));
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
  if (!answer.content_type.empty()) {
    soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  }
  // The response takes over the headers.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace shell
