#pragma once

// Host statistics read from the kernel: files under a proc root (the real
// /proc, a container's view of the host's, or a fixture tree in tests) plus
// the statfs and sysinfo calls. Every file has a pure parser over its text
// and a thin reader; the parsers never touch the file system.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/os/error.h"
#include "internal/platform/os/file.h"

namespace verdanth::platform {

// Proc files are small; anything larger is not the file we expect.
inline constexpr std::size_t kMaxProcFileBytes = 1 << 20;

// --- stat ------------------------------------------------------------------

// Aggregate CPU times from the first line of stat, in seconds.
struct CpuTimes {
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  double steal = 0, guest = 0, guestNice = 0;

  // guest and guest_nice are already part of user and nice.
  [[nodiscard]] double total() const { return user + nice + system + idle + iowait + irq + softirq + steal; }
  [[nodiscard]] double busy() const { return total() - idle - iowait; }
  bool operator==(const CpuTimes&) const = default;
};

Result<CpuTimes> parseCpuTimes(std::string_view statText);

// Busy share in percent between two samples; no value when either is missing.
std::optional<double> cpuBusyPercent(const std::optional<CpuTimes>& previous, const std::optional<CpuTimes>& current);

// The "procs_running" count; absent when stat has no usable such line.
std::optional<std::uint64_t> parseProcsRunning(std::string_view statText);

// --- meminfo ---------------------------------------------------------------

// The meminfo fields we use, in bytes; a key missing from the file stays
// absent so that it can be told apart from a real 0.
struct MemInfo {
  std::optional<std::uint64_t> memTotal, memFree, buffers, cached, sReclaimable;
  bool operator==(const MemInfo&) const = default;
};

Result<MemInfo> parseMemInfo(std::string_view text);

struct VirtualMemory {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  double usedPercent = 0;
  bool operator==(const VirtualMemory&) const = default;
};

VirtualMemory virtualMemoryFrom(const MemInfo& info);

// --- loadavg, sysinfo, statfs ------------------------------------------------

struct LoadAvg {
  double load1 = 0, load5 = 0, load15 = 0;
  bool operator==(const LoadAvg&) const = default;
};

Result<LoadAvg> parseLoadAvg(std::string_view text);

struct SysInfo {
  std::uint64_t uptimeSec = 0;
  LoadAvg loads;  // already divided by 65536
};

Result<SysInfo> readSysInfo();

struct FsUsage {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  double usedPercent = 0;  // of the space open to unprivileged users
  bool operator==(const FsUsage&) const = default;
};

FsUsage fsUsageFrom(std::uint64_t blockSize, std::uint64_t blocks, std::uint64_t freeBlocks, std::uint64_t availBlocks);

// statfs of the path itself; the proc root plays no part.
Result<FsUsage> readFsUsage(const char* path);

// --- net/dev, diskstats ----------------------------------------------------

// Byte counters summed over every interface, loopback included.
struct NetTotals {
  std::uint64_t bytesSent = 0;
  std::uint64_t bytesRecv = 0;
  bool operator==(const NetTotals&) const = default;
};

Result<NetTotals> parseNetDev(std::string_view text);

// Cumulative bytes of one block device (sectors × 512, whatever the device's
// own sector size).
struct DiskCounters {
  std::string name;
  std::uint64_t readBytes = 0;
  std::uint64_t writeBytes = 0;
  bool operator==(const DiskCounters&) const = default;
};

// Devices whose counters are all 0 are left out; a repeated name keeps its
// last line.
Result<std::vector<DiskCounters>> parseDiskStats(std::string_view text);

// --- the facility ----------------------------------------------------------

// The two kernel calls that do not go through the proc root; tests swap in
// fakes so that a sample of a fixture tree is fully deterministic.
struct SysCalls {
  std::function<Result<SysInfo>()> sysinfo = readSysInfo;
  std::function<Result<FsUsage>(const char*)> fsUsage = readFsUsage;
};

struct ProcStats {
  std::uint64_t total = 0;    // process directories
  std::uint64_t running = 0;  // runnable tasks (threads count)
};

// One read of stat serves both the CPU sample and the runnable-task count of
// a pass: the kernel sums every CPU and interrupt counter each time the file
// is opened.
struct StatSample {
  std::optional<CpuTimes> cpu;           // none when the cpu line is unusable
  std::optional<std::uint64_t> running;  // none without a usable procs_running line
};

// The host statistics of one proc root. Created once by main; it also holds
// the process-wide CPU baseline. Readers reuse one buffer, so a cycle
// allocates little.
//
// Threads: not safe for concurrent use and takes no lock; only the cycle's
// thread samples the host (service checks never touch it).
class HostStats {
 public:
  explicit HostStats(std::string procRoot, SysCalls calls = {});

  [[nodiscard]] const std::string& procRoot() const { return root_; }

  // Busy percentage since the previous call (or construction), all CPUs.
  // The new sample always becomes the baseline; no value when this sample or
  // the one it replaces could not be read.
  std::optional<double> cpuPercent();
  // The same, from a sample read by stat().
  std::optional<double> cpuPercent(const Result<StatSample>& stat);

  Result<CpuTimes> cpuTimes();
  // Fails only when stat cannot be read.
  Result<StatSample> stat();
  // An unreadable meminfo gives all zeros; a bad value of a used key fails.
  Result<VirtualMemory> virtualMemory();
  Result<FsUsage> fsUsage(const char* path);
  // loadavg first, then sysinfo; fails only when both do.
  Result<LoadAvg> loadAvg();
  Result<std::uint64_t> uptime();
  // Fails when stat cannot be read or the proc root cannot be listed.
  Result<ProcStats> procStats();
  // The same, with the running count from a sample read by stat().
  Result<ProcStats> procStats(const Result<StatSample>& stat);
  // Numeric entries of the proc root that fit a 32-bit pid, ascending.
  Result<std::vector<std::int32_t>> pids();
  Result<NetTotals> netTotals();
  Result<std::vector<DiskCounters>> diskCounters();

 private:
  Result<std::string_view> read(const std::string& path);

  std::string root_;
  SysCalls calls_;
  std::string statPath_, meminfoPath_, loadavgPath_, netDevPath_, diskstatsPath_;
  std::string buf_;
  std::optional<CpuTimes> cpuBaseline_;
};

}  // namespace verdanth::platform
