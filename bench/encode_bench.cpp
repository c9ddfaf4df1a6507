// Cost of encoding one report: time, and heap traffic in the steady state
// where the agent reuses one output buffer from pass to pass.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "internal/payload/payload.h"
#include "internal/payload/report_json.h"
#include "internal/platform/text/json.h"

namespace {

// Running totals for the whole process that are never reset or reduced by a free. A benchmark
// reads them before and after its loop and reports the difference. Their initial values are
// constants, so allocations made before main are counted too.
std::atomic<std::uint64_t> allocationCount{0};
std::atomic<std::uint64_t> allocatedBytes{0};

}  // namespace

// GCC takes the malloc/free pair inside replaced operators for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every allocation in the process passes through here, so the counters show
// what encoding costs the heap.
void* operator new(std::size_t size) {
  // Relaxed order is enough because the counters are plain totals and no other data is published
  // through them.
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  // Adds the size asked for, not what malloc rounds it up to.
  allocatedBytes.fetch_add(size, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for exhaustion here, so an empty request asks
  // for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Forwarding to the single-object form counts an array allocation exactly once.
void* operator new[](std::size_t size) { return ::operator new(size); }
// Must stay paired with the malloc above: memory from the replaced new may only go back through
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
#pragma GCC diagnostic pop

namespace {

using verdanth::payload::HostPayload;
using verdanth::payload::MetricsMap;
using verdanth::payload::ServicePayload;

// The int64 values are spelled out so that these members are set as 64-bit integers beside the
// doubles. For i = 4, cpu_percent is 1.7 + 1.24 = 2.94, mem_usage is 268435456 + 16384 = 268451840
// and restart_count is 4 % 3 = 1.
MetricsMap containerMap(int i) {
  MetricsMap m;
  m.set("cpu_percent", 1.7 + i * 0.31);
  m.set("mem_usage", std::int64_t{268435456} + i * 4096);
  m.set("mem_limit", std::int64_t{2147483648});
  m.set("mem_percent", 12.5 + i);
  m.set("restart_count", std::int64_t{i % 3});
  m.set("state", "running");
  return m;
}

MetricsMap processMap(int i) {
  MetricsMap m;
  m.set("pid", std::int64_t{1200 + i});
  m.set("name", "postgres");
  m.set("cpu_percent", 0.4 + i * 0.05);
  // Unsigned, unlike pid; the cast keeps the sum free of a signed operand.
  m.set("rss_bytes", std::uint64_t{104857600} + static_cast<std::uint64_t>(i));
  return m;
}

// Two remainders shape an entry: i % 2 picks the runtime and i % 4 the kind. As 4 is even they go
// together: http and redis entries are docker ones with a container map, nginx and postgres
// entries are native ones with a process map, so each entry carries one nested map.
ServicePayload service(int i) {
  ServicePayload s;
  s.Runtime = i % 2 == 0 ? "docker" : "native";
  if (i % 2 == 0) {
    s.Container = "svc-" + std::to_string(i);
    s.Image = "registry.local/team/app:1." + std::to_string(i);
  }
  s.Status = "up";
  switch (i % 4) {
    case 0:
      s.Type = "http";
      s.Name = "주문 API " + std::to_string(i);
      s.Metrics.set("status_code", std::int64_t{200});
      s.Metrics.set("latency_ms", std::int64_t{37 + i});
      s.Metrics.set("cert_expiry_days", 83.4 + i);
      // Reached only through case 0, as 4 % 4 is 0. It overrides the "up" set before the switch
      // and puts Korean text and the characters <, > and & into one string value.
      if (i == 4) {
        s.Status = "down";
        s.Metrics.set("error", "연결 실패: upstream said <503 Service Unavailable> & closed the connection");
      }
      break;
    case 1:
      s.Type = "nginx";
      s.Name = "정적 파일 서버";
      s.Metrics.set("active_connections", std::int64_t{291});
      s.Metrics.set("accepts", std::int64_t{16630948});
      s.Metrics.set("handled", std::int64_t{16630948});
      s.Metrics.set("requests", std::int64_t{31070465});
      s.Metrics.set("reading", std::int64_t{6});
      s.Metrics.set("writing", std::int64_t{179});
      s.Metrics.set("waiting", std::int64_t{106});
      s.Metrics.set("latency_ms", std::int64_t{2});
      s.Metrics.set("process", processMap(i));
      break;
    case 2:
      s.Type = "redis";
      s.Name = "세션 캐시";
      s.Metrics.set("connected_clients", std::int64_t{48});
      s.Metrics.set("used_memory", std::int64_t{1073741824});
      s.Metrics.set("mem_frag_ratio", 1.12);
      s.Metrics.set("hit_rate", 97.3);
      s.Metrics.set("keyspace_hits", std::int64_t{123456789});
      s.Metrics.set("ops_per_sec", std::int64_t{5421});
      s.Metrics.set("uptime_sec", std::int64_t{8640000});
      s.Metrics.set("version", "7.0.15");
      s.Metrics.set("latency_ms", std::int64_t{1});
      break;
    default:
      s.Type = "postgres";
      s.Name = "주 데이터베이스";
      s.Metrics.set("connections", std::int64_t{87});
      s.Metrics.set("max_connections", std::int64_t{200});
      s.Metrics.set("db_size_bytes", std::int64_t{53687091200});
      s.Metrics.set("cache_hit_ratio", 99.1);
      // A double with a whole value, where the integers around it are int64.
      s.Metrics.set("replication_lag_sec", 0.0);
      s.Metrics.set("in_recovery", false);
      s.Metrics.set("latency_ms", std::int64_t{3});
      s.Metrics.set("process", processMap(i));
      break;
  }
  if (i % 2 == 0) s.Metrics.set("container", containerMap(i));
  return s;
}

HostPayload realisticReport() {
  HostPayload r;
  r.Hostname = "api-prod-07.example.internal";
  r.IpAddress = "10.20.30.47";
  r.OsInfo = "Debian GNU/Linux 12 (bookworm)";
  r.CollectedAt = "2024-05-01T03:04:05Z";
  r.System.CpuUsage = 23.4;
  r.System.MemoryUsage = 61.8;
  r.System.DiskUsage = 47.1;
  r.System.Load1m = 1.27;
  r.System.Load5m = 0.98;
  r.System.Load15m = 0.85;
  r.System.BytesSent = 1834512;
  r.System.BytesRecv = 9273311;
  r.System.DiskReadBps = 40960;
  r.System.DiskWriteBps = 2281472;
  r.System.UptimeSec = 3801234;
  r.System.ProcsTotal = 412;
  r.System.ProcsRunning = 3;
  r.System.MemTotal = 33554432000;
  r.System.MemUsed = 20736000000;
  r.System.DiskTotal = 502921060352;
  r.System.DiskUsed = 236873891840;
  // Twenty entries give five of each kind, ten with a container map, and include the one that is
  // down at i = 4.
  for (int i = 0; i < 20; ++i) r.Services.push_back(service(i));
  return r;
}

// Takes totals over all iterations; kAvgIterations does the division, so 500 allocations in 100
// iterations show as 5. The report size is the same in each iteration and is stored as it is.
void reportHeap(benchmark::State& state, std::uint64_t allocs, std::uint64_t bytes, std::size_t size) {
  state.counters["allocs_per_report"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  state.counters["alloc_bytes_per_report"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  state.counters["report_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

// The agent's case: one buffer kept across passes.
void BM_EncodeReportReusedBuffer(benchmark::State& state) {
  const HostPayload report = realisticReport();
  std::string out;
  // This untimed first encoding grows the buffer, so the loop measures the steady state.
  if (!verdanth::payload::writeReport(report, out)) state.SkipWithError("report did not encode");
  // Read after the report is built and the buffer has grown, which keeps both out of the
  // difference.
  const std::uint64_t allocs0 = allocationCount.load();
  const std::uint64_t bytes0 = allocatedBytes.load();
  for (auto _ : state) {
    auto result = verdanth::payload::writeReport(report, out);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(out.data());
  }
  // The differences are computed before reportHeap runs, so what its counters allocate is not
  // included.
  reportHeap(state, allocationCount.load() - allocs0, allocatedBytes.load() - bytes0, out.size());
}
BENCHMARK(BM_EncodeReportReusedBuffer);

// For comparison: a fresh string every time, growing from empty.
void BM_EncodeReportFreshBuffer(benchmark::State& state) {
  const HostPayload report = realisticReport();
  // Kept outside the loop because each string is gone when its iteration ends.
  std::size_t size = 0;
  const std::uint64_t allocs0 = allocationCount.load();
  const std::uint64_t bytes0 = allocatedBytes.load();
  for (auto _ : state) {
    // Construction, growth and release of the string all fall inside the timed loop.
    std::string out;
    auto result = verdanth::payload::writeReport(report, out);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(out.data());
    size = out.size();
  }
  reportHeap(state, allocationCount.load() - allocs0, allocatedBytes.load() - bytes0, size);
}
BENCHMARK(BM_EncodeReportFreshBuffer);

// String escaping alone, on text that is mostly Korean, mostly ASCII, or
// ASCII dense with characters that need escapes.
void BM_EscapeText(benchmark::State& state) {
  std::string unit;
  switch (state.range(0)) {
    case 0: unit = "연결 시간 초과 후 재시도 중입니다 "; break;
    case 1: unit = "upstream connect error or disconnect/reset before headers "; break;
    default: unit = "<a href=\"x\">&amp;</a>\n\t"; break;
  }
  // Whole units are appended until 4096 bytes are reached, so no multi-byte character is cut. The
  // 58-byte ASCII unit fits 71 times, giving 4118 bytes.
  std::string text;
  while (text.size() < 4096) text += unit;
  std::string out;
  out.reserve(text.size() * 6);
  for (auto _ : state) {
    // Empties the string but keeps its capacity.
    out.clear();
    verdanth::platform::appendJsonEscaped(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput is counted in input bytes, not in the longer escaped output.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.SetLabel(state.range(0) == 0 ? "korean" : state.range(0) == 1 ? "ascii" : "escape-dense");
}
BENCHMARK(BM_EscapeText)->Arg(0)->Arg(1)->Arg(2);

// Floats dominate the numeric members of a report.
void BM_AppendNumber(benchmark::State& state) {
  // Mixes short decimals, very small and very large exponents, a whole number and a value that
  // needs 17 significant digits.
  const double values[] = {23.4, 0.85, 1e-7, 97.3, 53687091200.0, 0.30000000000000004, 1.5e300, 12.5};
  std::string out;
  out.reserve(256);
  for (auto _ : state) {
    out.clear();
    for (double v : values) benchmark::DoNotOptimize(verdanth::platform::appendJsonNumber(out, v));
    benchmark::DoNotOptimize(out.data());
  }
  // The 8 is the number of entries in values and must change with it.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 8);
}
BENCHMARK(BM_AppendNumber);

}  // namespace
