// The backlog on disk (SEND_BUFFER_DIR): start-up with a full directory of
// stored reports, and the wall time one report costs to store and remove,
// delivered in its own pass or held past it.
// The directory is made under /var/tmp (BACKLOG_BENCH_DIR overrides), which
// is a disk, unlike a /tmp on tmpfs, so the flushes reach the device.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/http_entries.h"
#include "internal/payload/report_json.h"
#include "internal/platform/os/handle.h"
#include "internal/sender/backlog.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

constexpr std::int64_t kBound = 120;

// A report as a host with ten HTTP services sends it.
payload::HostPayload typicalReport() {
  payload::HostPayload report;
  report.Hostname = "bench-host";
  report.IpAddress = "192.0.2.10";
  report.OsInfo = "linux 12.11 (6.1.0-18-amd64)";
  report.CollectedAt = "2026-12-17T12:00:00Z";
  report.System.CpuUsage = 12.5;
  report.System.MemTotal = 16'000'000'000;
  addHttpEntries(report, 10, 3);
  return report;
}

// A fresh directory on disk for the backlog, removed at the end.
class BenchDir {
 public:
  [[nodiscard]] std::string backlog() const { return dir_.path() + "/backlog"; }
  [[nodiscard]] bool ok() const { return !dir_.path().empty(); }

 private:
  static std::string root() {
    const char* root = std::getenv("BACKLOG_BENCH_DIR");
    return root != nullptr && *root != '\0' ? root : "/var/tmp";
  }

  testsupport::TempDir dir_{root()};
};

struct NullLog {
  platform::Handle<std::FILE, ::fclose> file{std::fopen("/dev/null", "w")};
  platform::ProcessLog log{file.get()};
};

// Start-up with 120 stored reports: open, lock, list, read and check each
// one. The goal is under 50 ms; the files are in the page cache, as after
// a restart of the service (a cold boot reads them from the disk once).
void BM_StartupWith120StoredReports(benchmark::State& state) {
  BenchDir dir;
  NullLog null;
  if (!dir.ok()) return state.SkipWithError("no bench directory");
  {
    auto first = sender::openBacklog(dir.backlog(), kBound, null.log);
    for (int i = 0; i < kBound; ++i) first.Push(typicalReport());
  }
  for (auto _ : state) {
    auto backlog = sender::openBacklog(dir.backlog(), kBound, null.log);
    if (backlog.Len() != static_cast<std::size_t>(kBound)) return state.SkipWithError("reports went missing");
  }
  state.SetLabel("120 reports of " + std::to_string([] {
                   std::string body;
                   (void)payload::writeReport(typicalReport(), body);
                   return body.size();
                 }()) +
                 " bytes");
}
BENCHMARK(BM_StartupWith120StoredReports)->Unit(benchmark::kMillisecond)->UseRealTime();

// One report stored (temporary file, rename) and removed after its 200 in
// the same pass: what the disk adds to a pass while the server is up.
void BM_StoreAndRemoveOneReport(benchmark::State& state) {
  BenchDir dir;
  NullLog null;
  if (!dir.ok()) return state.SkipWithError("no bench directory");
  auto backlog = sender::openBacklog(dir.backlog(), kBound, null.log);
  const payload::HostPayload report = typicalReport();
  for (auto _ : state) {
    backlog.Push(report);
    (void)backlog.Flush([](std::string_view) -> platform::Result<void> { return {}; });
    backlog.SyncHeld();
  }
}
BENCHMARK(BM_StoreAndRemoveOneReport)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One report stored, refused at its first attempt, flushed to disk with the
// directory as its pass ends, and removed after its 200 in the next: what
// the disk adds to a report while the server is down.
void BM_StoreFlushAndRemoveOneRefusedReport(benchmark::State& state) {
  BenchDir dir;
  NullLog null;
  if (!dir.ok()) return state.SkipWithError("no bench directory");
  auto backlog = sender::openBacklog(dir.backlog(), kBound, null.log);
  const payload::HostPayload report = typicalReport();
  for (auto _ : state) {
    backlog.Push(report);
    (void)backlog.Flush([](std::string_view) -> platform::Result<void> { return platform::fail("HTTP 503"); });
    backlog.SyncHeld();
    (void)backlog.Flush([](std::string_view) -> platform::Result<void> { return {}; });
  }
}
BENCHMARK(BM_StoreFlushAndRemoveOneRefusedReport)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace verdanth
