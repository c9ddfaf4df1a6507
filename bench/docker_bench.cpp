// Time of one dockerStats call against the real engine of
// tests/peers/engine-peer.sh (started on first use, stopped at exit), beside
// its floor: the same GETs on a fresh client over the same socket, with the
// bodies kept but not decoded. Wall time, since the engine's own work counts.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "bench/started_peer.h"
#include "internal/collector/check.h"
#include "internal/collector/runtime_docker.h"
#include "internal/platform/net/http.h"

namespace {

using namespace verdanth;

bench::StartedPeer& engine() {
  static bench::StartedPeer peer("engine", {"ENGINE_SOCK"});
  return peer;
}

// The context of the checks, pointing at the peer's socket.
struct Checks {
  platform::HttpClient http;
  collector::CheckContext context{.http = http, .engineSocket = engine().get("ENGINE_SOCK")};
};

bool haveEngine(benchmark::State& state) {
  if (!engine().get("ENGINE_SOCK").empty()) return true;
  state.SkipWithError(("no engine: " + engine().error()).c_str());
  return false;
}

// dockerStats for the container the peer wrote under `key`: 2 requests for
// RUNNING, 1 for STOPPED.
void BM_DockerStats(benchmark::State& state, const char* key) {
  if (!haveEngine(state)) return;
  Checks checks;
  std::string name = engine().get(key);
  for (auto _ : state) {
    collector::ContainerStats stats = collector::dockerStats(name, checks.context);
    if (!stats.metrics) state.SkipWithError("dockerStats returned no map");
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK_CAPTURE(BM_DockerStats, running, "RUNNING")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DockerStats, stopped, "STOPPED")->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor of the same call: a new client, the same GETs, nothing decoded.
void BM_EngineFloor(benchmark::State& state, const char* key) {
  if (!haveEngine(state)) return;
  Checks checks;
  std::string name = engine().get(key);
  std::vector<std::string> urls{"http://docker/containers/" + name + "/json"};
  if (std::string_view(key) == "RUNNING") urls.push_back("http://docker/containers/" + name + "/stats?stream=false");
  for (auto _ : state) {
    platform::HttpClient client = collector::dockerHTTPClient(checks.context);
    for (const std::string& url : urls) {
      auto response = client.perform({.url = url, .maxBody = std::size_t{1} << 20});
      if (!response) state.SkipWithError(response.error().message.c_str());
      benchmark::DoNotOptimize(response);
    }
  }
}
BENCHMARK_CAPTURE(BM_EngineFloor, running, "RUNNING")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EngineFloor, stopped, "STOPPED")->UseRealTime()->Unit(benchmark::kMillisecond);

// Decoding alone, of the documents the engine sent for the running
// container.
template <class Record>
void decodeLoop(benchmark::State& state, const char* document) {
  if (!haveEngine(state)) return;
  Checks checks;
  platform::HttpClient client = collector::dockerHTTPClient(checks.context);
  std::string url = "http://docker/containers/" + engine().get("RUNNING") + "/" + document;
  auto response = client.perform({.url = url, .maxBody = std::size_t{1} << 20});
  if (!response) {
    state.SkipWithError(response.error().message.c_str());
    return;
  }
  std::string body(response->body);
  for (auto _ : state) {
    Record record;
    if (!collector::decodeDocument(body, record)) state.SkipWithError("the document did not decode");
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["bytes"] = static_cast<double>(body.size());
}
void BM_DecodeInspect(benchmark::State& state) { decodeLoop<collector::dockerInspectJSON>(state, "json"); }
void BM_DecodeStats(benchmark::State& state) { decodeLoop<collector::dockerStatsJSON>(state, "stats?stream=false"); }
BENCHMARK(BM_DecodeInspect);
BENCHMARK(BM_DecodeStats);

}  // namespace
