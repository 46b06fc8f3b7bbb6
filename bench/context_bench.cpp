// Cost of building the application context, next to the parts it is made of, so the share of
// each shows in one run.
#include <benchmark/benchmark.h>

#include <memory>

#include "config/access_grants.h"
#include "config/app_context.h"
#include "config/permission_manifests.h"
#include "config/version.h"
#include "shell/context.h"

namespace {

// Each iteration also constructs a fresh EmptyAssets. Build_app_context builds the manifests and
// grants and parses the development URL and version, the same steps timed separately below.
void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) {
    auto context = tessaflow::build_app_context(std::make_unique<shell::EmptyAssets>());
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_BuildAppContext);

void BM_BuildPermissionManifests(benchmark::State& state) {
  for (auto _ : state) {
    auto manifests = tessaflow::build_permission_manifests();
    benchmark::DoNotOptimize(manifests);
  }
}
BENCHMARK(BM_BuildPermissionManifests);

void BM_BuildAccessGrants(benchmark::State& state) {
  for (auto _ : state) {
    auto grants = tessaflow::build_access_grants();
    benchmark::DoNotOptimize(grants);
  }
}
BENCHMARK(BM_BuildAccessGrants);

// The text equals kDevUrl in config/app_context.cpp.
void BM_ParseDevUrl(benchmark::State& state) {
  for (auto _ : state) {
    auto url = shell::parse_url("http://localhost:5173/");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseDevUrl);

// The text equals kVersion in config/app_context.cpp.
void BM_ParseVersion(benchmark::State& state) {
  for (auto _ : state) {
    auto version = tessaflow::parse_version("1.0.0");
    benchmark::DoNotOptimize(version);
  }
}
BENCHMARK(BM_ParseVersion);

}  // namespace

BENCHMARK_MAIN();
