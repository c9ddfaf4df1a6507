// Cost of one host sample on the real proc root against its floor: the same
// file reads, listing and system calls with no parsing (bench/host_floor.h);
// and the diskstats parser on a host with very many devices.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/host_floor.h"
#include "internal/collector/system.h"
#include "internal/platform/proc/procfs_host.h"

namespace {

using namespace verdanth;

void BM_Collect(benchmark::State& state) {
  platform::HostStats stats("/proc");
  auto collector = collector::NewSystem(stats);
  for (auto _ : state) benchmark::DoNotOptimize(collector.Collect());
}
BENCHMARK(BM_Collect);

void BM_ReadFloor(benchmark::State& state) {
  bench::HostReadFloor floor("/proc");
  for (auto _ : state) floor.run();
}
BENCHMARK(BM_ReadFloor);

// Both in turn within each iteration, so that noise from a busy machine falls
// on both alike; "ratio" is Collect time over floor time.
void BM_CollectOverFloor(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  platform::HostStats stats("/proc");
  auto collector = collector::NewSystem(stats);
  bench::HostReadFloor floor("/proc");
  Clock::duration collectTime{}, floorTime{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(collector.Collect());
    auto t1 = Clock::now();
    floor.run();
    auto t2 = Clock::now();
    collectTime += t1 - t0;
    floorTime += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double collectUs = std::chrono::duration<double, std::micro>(collectTime).count() / n;
  const double floorUs = std::chrono::duration<double, std::micro>(floorTime).count() / n;
  state.counters["collect_us"] = collectUs;
  state.counters["floor_us"] = floorUs;
  state.counters["ratio"] = floorUs > 0 ? collectUs / floorUs : 0;
}
BENCHMARK(BM_CollectOverFloor);

// diskstats of many devices (a host with thousands of device-mapper or loop
// devices): one line each, about 60 bytes, under the 1 MiB read bound at
// 15,000. The parse must stay linear in the number of lines.
std::string manyDevices(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += " 253 " + std::to_string(i) + " dm-" + std::to_string(i) + " 1 0 " + std::to_string(8 + i) +
            " 0 1 0 8 0 0 0 0 0 0 0 0 0 0\n";
  }
  return text;
}

void BM_ParseDiskStats(benchmark::State& state) {
  const std::string text = manyDevices(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(platform::parseDiskStats(text));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseDiskStats)->Arg(16)->Arg(1000)->Arg(15000)->Unit(benchmark::kMicrosecond);

}  // namespace
