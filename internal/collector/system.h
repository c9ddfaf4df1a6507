#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "internal/payload/payload.h"
#include "internal/platform/proc/procfs_host.h"

namespace verdanth::collector {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Samples the host once per cycle and turns counter growth into per-second
// rates against the previous sample.
//
// Threads: used from the cycle's thread only; not safe for concurrent use.
class SystemCollector {
 public:
  // Never fails: a reading that fails leaves its fields at 0 (the loads at
  // null) and the others go on.
  payload::SystemMetrics Collect();

 private:
  friend SystemCollector NewSystem(platform::HostStats& stats, SteadyClock clock);
  SystemCollector(platform::HostStats& stats, SteadyClock clock) : stats_(&stats), clock_(std::move(clock)) {}

  std::int64_t prevSent_ = 0;
  std::int64_t prevRecv_ = 0;
  std::int64_t prevDiskRead_ = 0;
  std::int64_t prevDiskWrite_ = 0;
  std::chrono::steady_clock::time_point prevTime_{};
  platform::HostStats* stats_;
  SteadyClock clock_;
};

// Primes the CPU baseline and the network and disk totals, so the first
// Collect measures the interval since now. The stats object must outlive the
// collector. Tests pass their own clock.
SystemCollector NewSystem(platform::HostStats& stats, SteadyClock clock = std::chrono::steady_clock::now);

struct DiskTotals {
  std::int64_t read = 0;
  std::int64_t written = 0;
  bool operator==(const DiskTotals&) const = default;
};

// Cumulative bytes of the whole disks, or of every device when no whole disk
// is listed (so a host on loop or RAM devices still shows throughput);
// (0, 0) when diskstats cannot be read.
DiskTotals sumDiskCounters(platform::HostStats& stats);

struct ProcCounts {
  std::int64_t total = 0;
  std::int64_t running = 0;
  bool operator==(const ProcCounts&) const = default;
};

// From stat and the proc root listing; failing that, the pid count with
// running 0; failing that, (0, 0).
ProcCounts procCounts(platform::HostStats& stats);
// The same with stat already read this pass.
ProcCounts procCounts(platform::HostStats& stats, const platform::Result<platform::StatSample>& stat);

// Bytes per second from two cumulative totals, truncated; 0 when the total
// did not grow or no time passed.
std::int64_t rateBps(std::int64_t prev, std::int64_t cur, double elapsed);

// Whole disks (sda, vda, xvda, nvme0n1, mmcblk0, md0, dm-0, disk0), not
// partitions, loop, RAM or optical devices.
bool isPhysicalDisk(std::string_view name);

}  // namespace verdanth::collector
