#include "internal/collector/system.h"

#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "internal/platform/text/text.h"

namespace verdanth::collector {
namespace {

using platform::allDigits;
using platform::isLower;

// "d" followed by one or more lower-case letters, to the end.
bool dThenLetters(std::string_view s) {
  if (s.size() < 2 || s.front() != 'd') return false;
  for (char c : s.substr(1)) {
    if (!isLower(c)) return false;
  }
  return true;
}

// sd*, hd*, vd*, xvd*, also the doubled-v spelling: [shvx]v?d[a-z]+
bool isLetterDisk(std::string_view name) {
  if (name.empty()) return false;
  char first = name.front();
  if (first != 's' && first != 'h' && first != 'v' && first != 'x') return false;
  name.remove_prefix(1);
  return dThenLetters(name) || (name.starts_with('v') && dThenLetters(name.substr(1)));
}

// nvme<digits>n<digits>
bool isNvmeNamespace(std::string_view name) {
  if (!name.starts_with("nvme")) return false;
  name.remove_prefix(4);
  auto n = name.find('n');
  return n != std::string_view::npos && allDigits(name.substr(0, n)) && allDigits(name.substr(n + 1));
}

bool prefixThenDigits(std::string_view name, std::string_view prefix) {
  return name.starts_with(prefix) && allDigits(name.substr(prefix.size()));
}

// The kernel's counts are unsigned, the report's fields signed: a count
// beyond the signed range is a failed reading of it, never a negative number.
std::optional<std::int64_t> asSigned(std::uint64_t count) {
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(count);
}

// Copies a memory or file-system reading into the report's fields; a size
// out of range fails the reading, which leaves all three at 0.
template <typename Usage>
void setUsage(const Usage& usage, double& percent, std::int64_t& total, std::int64_t& used) {
  auto signedTotal = asSigned(usage.total), signedUsed = asSigned(usage.used);
  if (!signedTotal || !signedUsed) return;
  percent = usage.usedPercent;
  total = *signedTotal;
  used = *signedUsed;
}

// The totals of the counted disks; none when diskstats could not be read or
// a total is out of range, so that Collect can keep its previous totals.
std::optional<DiskTotals> readDiskTotals(platform::HostStats& stats) {
  auto devices = stats.diskCounters();
  if (!devices) return std::nullopt;
  std::int64_t allRead = 0, allWritten = 0, diskRead = 0, diskWritten = 0;
  bool sawDisk = false;
  // False once a total would leave the signed range.
  auto add = [](std::int64_t& total, std::uint64_t bytes) {
    auto value = asSigned(bytes);
    return value && !__builtin_add_overflow(total, *value, &total);
  };
  for (const auto& device : *devices) {
    if (!add(allRead, device.readBytes) || !add(allWritten, device.writeBytes)) return std::nullopt;
    if (isPhysicalDisk(device.name)) {
      if (!add(diskRead, device.readBytes) || !add(diskWritten, device.writeBytes)) return std::nullopt;
      sawDisk = true;
    }
  }
  // A partition is counted through its disk; devices stacked on disks
  // (dm, md) are counted as well.
  if (sawDisk) return DiskTotals{diskRead, diskWritten};
  return DiskTotals{allRead, allWritten};
}

// The network byte totals; none when net/dev could not be read or a total is
// out of range.
std::optional<std::pair<std::int64_t, std::int64_t>> readNetTotals(platform::HostStats& stats) {
  auto net = stats.netTotals();
  if (!net) return std::nullopt;
  auto sent = asSigned(net->bytesSent), recv = asSigned(net->bytesRecv);
  if (!sent || !recv) return std::nullopt;
  return std::pair{*sent, *recv};
}

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from);
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

}  // namespace

bool isPhysicalDisk(std::string_view name) {
  return isLetterDisk(name) || isNvmeNamespace(name) || prefixThenDigits(name, "mmcblk") ||
         prefixThenDigits(name, "md") || prefixThenDigits(name, "dm-") || prefixThenDigits(name, "disk");
}

std::int64_t rateBps(std::int64_t prev, std::int64_t cur, double elapsed) {
  if (!(elapsed > 0)) return 0;  // NaN too
  if (cur <= prev) return 0;     // counter reset or device gone: start again from cur
  // Unsigned difference: cur > prev, so it is exact even across the sign.
  const double rate = static_cast<double>(static_cast<std::uint64_t>(cur) - static_cast<std::uint64_t>(prev)) / elapsed;
  if (rate >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(rate);
}

DiskTotals sumDiskCounters(platform::HostStats& stats) { return readDiskTotals(stats).value_or(DiskTotals{}); }

ProcCounts procCounts(platform::HostStats& stats) { return procCounts(stats, stats.stat()); }

ProcCounts procCounts(platform::HostStats& stats, const platform::Result<platform::StatSample>& stat) {
  if (auto misc = stats.procStats(stat); misc && misc->total > 0) {
    // An out-of-range running count reads like an unparsable one: 0.
    return ProcCounts{static_cast<std::int64_t>(misc->total), asSigned(misc->running).value_or(0)};
  }
  if (auto ids = stats.pids()) return ProcCounts{static_cast<std::int64_t>(ids->size()), 0};
  return ProcCounts{};
}

SystemCollector NewSystem(platform::HostStats& stats, SteadyClock clock) {
  SystemCollector c(stats, std::move(clock));
  c.prevTime_ = c.clock_();
  (void)stats.cpuPercent();  // moves the CPU baseline to now
  if (auto net = readNetTotals(stats)) std::tie(c.prevSent_, c.prevRecv_) = *net;
  const DiskTotals disk = sumDiskCounters(stats);
  c.prevDiskRead_ = disk.read;
  c.prevDiskWrite_ = disk.written;
  return c;
}

payload::SystemMetrics SystemCollector::Collect() {
  payload::SystemMetrics m;
  platform::HostStats& stats = *stats_;

  // Read once for the CPU figure and, at its turn below, the running count.
  const auto stat = stats.stat();
  if (auto cpu = stats.cpuPercent(stat)) m.CpuUsage = *cpu;

  if (auto vm = stats.virtualMemory()) setUsage(*vm, m.MemoryUsage, m.MemTotal, m.MemUsed);
  if (auto fs = stats.fsUsage("/")) setUsage(*fs, m.DiskUsage, m.DiskTotal, m.DiskUsed);

  if (auto load = stats.loadAvg()) {
    m.Load1m = load->load1;
    m.Load5m = load->load5;
    m.Load15m = load->load15;
  }

  if (auto up = stats.uptime()) m.UptimeSec = asSigned(*up).value_or(0);

  const ProcCounts procs = procCounts(stats, stat);
  m.ProcsTotal = procs.total;
  m.ProcsRunning = procs.running;

  // Taken after the readings above, so every cycle's interval runs from this
  // point to the same point of the next one.
  const auto now = clock_();
  const double elapsed = secondsBetween(prevTime_, now);

  if (auto net = readNetTotals(stats)) {
    const auto [sent, recv] = *net;
    m.BytesSent = rateBps(prevSent_, sent, elapsed);
    m.BytesRecv = rateBps(prevRecv_, recv, elapsed);
    prevSent_ = sent;
    prevRecv_ = recv;
  }

  // After a failed read the previous totals stay: were they reset to 0, the
  // next good read would report everything since boot as one interval.
  if (auto disk = readDiskTotals(stats)) {
    m.DiskReadBps = rateBps(prevDiskRead_, disk->read, elapsed);
    m.DiskWriteBps = rateBps(prevDiskWrite_, disk->written, elapsed);
    prevDiskRead_ = disk->read;
    prevDiskWrite_ = disk->written;
  }

  prevTime_ = now;
  return m;
}

}  // namespace verdanth::collector
