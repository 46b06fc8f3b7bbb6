// The native side of one page call with a payload of a given size: the shell's request path
// (body parse, admission, argument read, answer written and handed over as GBytes), next to
// what the bare scheme handler of bench/bare_window.c does with the same body (one copy into
// GBytes), the baseline of the same run. The window benchmark (bench/window_bench.py) measures
// the whole call with WebKit's transport; this one shows what the shell itself adds.
#include <benchmark/benchmark.h>

#include <glib.h>

#include <cstring>

#include "shell/bridge.h"
#include "shell/json_text.h"

namespace {

constexpr std::string_view kKey = "0123456789abcdefghij";

std::string body_of(std::int64_t size) { return "{\"path\":\"" + std::string(static_cast<std::size_t>(size), 'a') + "\"}"; }

struct Shell {
  shell::GrantAuthority grants;
  std::unique_ptr<shell::Authority> authority;
  shell::OriginRules rules;
  Shell() {
    rules.dev_url = *shell::parse_url("http://localhost:5173/");
    shell::GrantEntry entry;
    entry.windows.push_back(*shell::GlobPattern::compile("main"));
    grants.grants.allowed["plugin:path|basename"] = {entry};
    authority = std::make_unique<shell::Authority>(grants);
  }
};

void BM_BareEcho(benchmark::State& state) {
  const std::string body = body_of(state.range(0));
  for (auto _ : state) {
    char* copy = static_cast<char*>(g_malloc(body.size()));
    std::memcpy(copy, body.data(), body.size());
    GBytes* bytes = g_bytes_new_take(copy, body.size());
    benchmark::DoNotOptimize(bytes);
    g_bytes_unref(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

void BM_ShellCall(benchmark::State& state) {
  static Shell shell_state;
  const std::string body = body_of(state.range(0));
  shell::IpcEnv env{kKey, shell_state.rules, *shell_state.authority, shell::Caller{"main", "main"}};
  for (auto _ : state) {
    state.PauseTiming();
    shell::IpcRequest request;
    request.method = "POST";
    request.uri = "ipc://localhost/plugin%3Apath%7Cbasename";
    request.origin = "http://localhost:5173";
    request.key = std::string(kKey);
    request.callback = "1";
    request.error = "2";
    request.content_type = "application/json";
    request.body.assign(body.begin(), body.end());  // read from WebKit's stream in the program
    state.ResumeTiming();
    GBytes* answered = nullptr;
    shell::handle_ipc_request(
        std::move(request), env, [&](shell::IpcAnswer answer) { answered = answer.body.bytes(); },
        [](shell::Invoke call) {
          // What a command that answers its argument does: read it, answer it.
          auto path = call.arg<std::string>("path");
          call.responder.resolve(shell::Json(std::move(*path)));
        });
    benchmark::DoNotOptimize(answered);
    g_bytes_unref(answered);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

// The parse and write that the request path used before: nlohmann's own, for comparison.
void BM_NlohmannParseAndDump(benchmark::State& state) {
  const std::string body = body_of(state.range(0));
  for (auto _ : state) {
    shell::Json value = shell::Json::parse(body);
    std::string text = shell::Json(value["path"].get<std::string>()).dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

#define SIZES Arg(1)->Arg(1000)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_BareEcho)->SIZES;
BENCHMARK(BM_ShellCall)->SIZES;
BENCHMARK(BM_NlohmannParseAndDump)->SIZES;

}  // namespace

int main(int argc, char** argv) {
  shell::keep_large_buffers();  // as the program does; the baseline's buffers come from the same heap
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
