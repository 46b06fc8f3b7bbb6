// Cost of building the compiled-in permission data at start-up. The manifests (476 permissions,
// 151 sets, 145 scope entries) are compared against the access table (106 keys) built in the
// same run.
#include <benchmark/benchmark.h>

#include "config/access_grants.h"
#include "config/permission_manifests.h"

namespace {

void BM_BuildAccessGrants(benchmark::State& state) {
  for (auto _ : state) {
    auto grants = tessaflow::build_access_grants();
    benchmark::DoNotOptimize(grants);
  }
}
BENCHMARK(BM_BuildAccessGrants);

void BM_BuildPermissionManifests(benchmark::State& state) {
  for (auto _ : state) {
    auto manifests = tessaflow::build_permission_manifests();
    benchmark::DoNotOptimize(manifests);
  }
}
BENCHMARK(BM_BuildPermissionManifests);

}  // namespace

BENCHMARK_MAIN();
