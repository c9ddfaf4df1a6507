// Cost of one host sample on the real proc root against its floor: the same
// file reads (open/read/close into one reused buffer), the same listing of
// the proc root and the same statfs and sysinfo calls, with no parsing. The
// kernel's work for those files is most of a sample; the gap is ours.

#include <dirent.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "internal/collector/system.h"
#include "internal/platform/procfs.h"

namespace {

using namespace verdanth;

// Everything a Collect asks of the kernel, in the same order.
class Floor {
 public:
  explicit Floor(const std::string& root)
      : root_(root),
        stat_(root + "/stat"),
        meminfo_(root + "/meminfo"),
        loadavg_(root + "/loadavg"),
        netDev_(root + "/net/dev"),
        diskstats_(root + "/diskstats") {}

  void run() {
    touch(stat_);  // CPU
    touch(meminfo_);
    struct statfs st {};
    benchmark::DoNotOptimize(::statfs("/", &st));
    touch(loadavg_);
    struct sysinfo si {};
    benchmark::DoNotOptimize(::sysinfo(&si));  // uptime
    touch(stat_);                              // procs_running
    if (DIR* dir = ::opendir(root_.c_str())) {
      std::size_t entries = 0;
      while (::readdir(dir) != nullptr) ++entries;
      benchmark::DoNotOptimize(entries);
      ::closedir(dir);
    }
    touch(netDev_);
    touch(diskstats_);
  }

 private:
  void touch(const std::string& path) {
    auto text = platform::readSmallFile(path, buf_);
    benchmark::DoNotOptimize(text);
  }

  std::string root_, stat_, meminfo_, loadavg_, netDev_, diskstats_;
  std::string buf_;
};

void BM_Collect(benchmark::State& state) {
  platform::HostStats stats(platform::procRootFromEnv());
  auto collector = collector::NewSystem(stats);
  for (auto _ : state) benchmark::DoNotOptimize(collector.Collect());
}
BENCHMARK(BM_Collect);

void BM_ReadFloor(benchmark::State& state) {
  Floor floor(platform::procRootFromEnv());
  for (auto _ : state) floor.run();
}
BENCHMARK(BM_ReadFloor);

// Both in turn within each iteration, so that noise from a busy machine falls
// on both alike; "ratio" is Collect time over floor time.
void BM_CollectOverFloor(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  platform::HostStats stats(platform::procRootFromEnv());
  auto collector = collector::NewSystem(stats);
  Floor floor(platform::procRootFromEnv());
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

}  // namespace
