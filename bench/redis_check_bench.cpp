// One key-value check against a real local server (tests/peers/redis-peer.sh,
// started here): wall and CPU time per check, without and with AUTH, and
// 100 checks by name for the leak check (run under valgrind, see
// BENCHMARKS.md), which also counts descriptors left open.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "bench/started_peer.h"
#include "internal/collector/redis_check.h"
#include "internal/platform/net/http.h"

namespace {

using namespace verdanth;

bench::StartedPeer& redis() {
  static bench::StartedPeer peer("redis", {"PORT", "AUTH_PORT", "PASSWORD"});
  return peer;
}

config::ServiceConfig service(bool withPassword) {
  const testsupport::PeerState& state = *redis().state();
  config::ServiceConfig s;
  s.Type = "redis";
  s.Name = "cache";
  s.Addr = "127.0.0.1:" + state.get(withPassword ? "AUTH_PORT" : "PORT");
  if (withPassword) s.Password = state.get("PASSWORD");
  return s;
}

bool redisReady(benchmark::State& state) {
  if (redis().state() != nullptr) return true;
  state.SkipWithError(("no redis-server: " + redis().error()).c_str());
  return false;
}

void runChecks(benchmark::State& state, bool withPassword) {
  if (!redisReady(state)) return;
  platform::HttpClient http;
  collector::CheckContext context{.http = http};
  config::ServiceConfig s = service(withPassword);
  for (auto _ : state) {
    collector::CheckResult result = collector::collectRedis(s, context);
    if (result.status != "up") {
      state.SkipWithError("the check was not up");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}

void BM_RedisCheck(benchmark::State& state) { runChecks(state, false); }
void BM_RedisCheckWithAuth(benchmark::State& state) { runChecks(state, true); }

std::size_t openDescriptors() {
  auto entries = std::filesystem::directory_iterator("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

// 100 checks with AUTH to "localhost:<port>", so the name goes through the
// resolver too; a check that kept a descriptor would show it 99 times over.
void BM_RedisCheck100(benchmark::State& state) {
  if (!redisReady(state)) return;
  platform::HttpClient http;
  collector::CheckContext context{.http = http};
  config::ServiceConfig s = service(true);
  s.Addr = "localhost:" + redis().state()->get("AUTH_PORT");
  std::size_t fdsAfterFirst = 0;
  for (auto _ : state) {
    collector::CheckResult result = collector::collectRedis(s, context);
    if (result.status != "up") {
      state.SkipWithError("the check was not up");
      return;
    }
    if (fdsAfterFirst == 0) fdsAfterFirst = openDescriptors();
  }
  state.counters["fd_growth"] = static_cast<double>(openDescriptors()) - static_cast<double>(fdsAfterFirst);
}

BENCHMARK(BM_RedisCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedisCheckWithAuth)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedisCheck100)->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace
