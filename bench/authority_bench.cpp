// Cost of admitting one page call against the application's access table, next to the bare
// ordered-map lookup that admission is built on (the baseline of the same run).
#include <benchmark/benchmark.h>

#include "config/access_grants.h"
#include "shell/authority.h"

namespace {

// Members are built in declaration order, so grants exists before authority is built from it. The
// constructor body then fills the table and classifies both origins, and every benchmark below
// reuses the result.
struct Table {
  shell::GrantAuthority grants;
  shell::Authority authority{grants};
  shell::Origin local;
  shell::Origin remote;
  Table() {
    grants.grants = tessaflow::build_access_grants();
    shell::OriginRules rules;
    rules.dev_url = *shell::parse_url("http://localhost:5173/");
    // Both origins are classified against a development URL on port 5173. The remote one differs
    // only by port (5174) and is the origin of the refused-call benchmark.
    local = shell::classify_origin("http://localhost:5173", rules);
    remote = shell::classify_origin("http://localhost:5174", rules);
  }
};

// The function-local static builds the table once, on the first call. Each benchmark calls this
// before its timed loop, so set-up never counts.
Table& table() {
  static Table t;
  return t;
}

// The caller passed by each authority benchmark has "main" in both fields, as the compiled table
// grants only window "main".
const shell::Caller kMain{"main", "main"};

// Baseline: one lookup of a key that the compiled table contains, without any admission checks.
void BM_BaselineMapFind(benchmark::State& state) {
  const auto& allowed = table().grants.grants.allowed;
  for (auto _ : state) {
    auto it = allowed.find(std::string_view("plugin:dialog|open"));
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(BM_BaselineMapFind);

void BM_ResolveGranted(benchmark::State& state) {
  auto& t = table();
  for (auto _ : state) {
    auto grant = t.authority.resolve("plugin:dialog|open", kMain, t.local);
    benchmark::DoNotOptimize(grant);
  }
}
BENCHMARK(BM_ResolveGranted);

void BM_ResolveUngranted(benchmark::State& state) {
  auto& t = table();
  for (auto _ : state) {
    // "plugin:window|set_title" is absent from the compiled table, so this times the path of a
    // command with no grant.
    auto grant = t.authority.resolve("plugin:window|set_title", kMain, t.local);
    benchmark::DoNotOptimize(grant);
  }
}
BENCHMARK(BM_ResolveUngranted);

void BM_AdmitAppCommand(benchmark::State& state) {
  auto& t = table();
  for (auto _ : state) {
    // "convert_file" has no "plugin:" prefix and no entry in the access table.
    auto admitted = t.authority.admit("convert_file", kMain, t.local);
    benchmark::DoNotOptimize(admitted);
  }
}
BENCHMARK(BM_AdmitAppCommand);

void BM_AdmitRefusedRemote(benchmark::State& state) {
  auto& t = table();
  for (auto _ : state) {
    auto refused = t.authority.admit("plugin:dialog|open", kMain, t.remote);
    benchmark::DoNotOptimize(refused);
  }
}
BENCHMARK(BM_AdmitRefusedRemote);

void BM_ClassifyOrigin(benchmark::State& state) {
  // The rules are built outside the loop, so only classification is timed.
  shell::OriginRules rules;
  rules.dev_url = *shell::parse_url("http://localhost:5173/");
  for (auto _ : state) {
    auto origin = shell::classify_origin("http://localhost:5173", rules);
    benchmark::DoNotOptimize(origin);
  }
}
BENCHMARK(BM_ClassifyOrigin);

}  // namespace

BENCHMARK_MAIN();
