#include "internal/collector/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include "tests/support/fixture_tree.h"

namespace verdanth::collector {
namespace {

using platform::FsUsage;
using platform::HostStats;
using platform::LoadAvg;
using platform::Result;
using platform::SysCalls;
using platform::SysInfo;
using testsupport::ScratchProcRoot;
using namespace std::chrono_literals;

const std::string kProc = VERDANTH_FIXTURES "/proc";
const std::string kVariants = VERDANTH_FIXTURES "/proc-variants";

SysCalls fixedCalls() {
  SysCalls calls;
  calls.sysinfo = [] { return Result<SysInfo>(SysInfo{3600, LoadAvg{1.5, 1.25, 0.75}}); };
  calls.fsUsage = [](const char*) { return Result<FsUsage>(platform::fsUsageFrom(4096, 100, 10, 5)); };
  return calls;
}

SysCalls failingCalls() {
  SysCalls calls;
  calls.sysinfo = [] { return Result<SysInfo>(platform::fail("sysinfo: no")); };
  calls.fsUsage = [](const char*) { return Result<FsUsage>(platform::fail("statfs: no")); };
  return calls;
}

// A clock the test moves by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point now{1000s};
  SteadyClock fn() {
    return [this] { return now; };
  }
};

// The fixture host under a scratch proc root, sampled by a collector whose
// clock the test moves by hand.
struct SampledHost {
  explicit SampledHost(SysCalls calls = fixedCalls())
      : stats(tree.path(), std::move(calls)), collector(NewSystem(stats, clock.fn())) {}

  // A sample taken `elapsed` after the previous one.
  payload::SystemMetrics after(std::chrono::seconds elapsed) {
    clock.now += elapsed;
    return collector.Collect();
  }

  ScratchProcRoot tree;
  HostStats stats;
  ManualClock clock;
  SystemCollector collector;
};

void expectZeroRates(const payload::SystemMetrics& m) {
  EXPECT_EQ(m.BytesSent, 0);
  EXPECT_EQ(m.BytesRecv, 0);
  EXPECT_EQ(m.DiskReadBps, 0);
  EXPECT_EQ(m.DiskWriteBps, 0);
}

// Ten seconds on, the "later" tree: the rates are measured from the totals of
// the fixture host, so a failed reading in between kept them.
void expectRatesFromTheFixtureTotals(SampledHost& host) {
  host.tree.overlay("later");
  const auto m = host.after(10s);
  EXPECT_EQ(m.BytesSent, 30000 / 10);
  EXPECT_EQ(m.BytesRecv, 60000 / 10);
  EXPECT_EQ(m.DiskReadBps, 2000 * 512 / 10);
  EXPECT_EQ(m.DiskWriteBps, 4000 * 512 / 10);
}

TEST(RateBps, Cases) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t prev, cur;
    double elapsed;
    std::int64_t want;
  };
  const Case cases[] = {
      {0, 1500, 1.0, 1500},  {0, 1, 2.0, 0},  // truncated, not rounded
      {0, 1000, 3.0, 333},   {0, 3000, 1.5, 2000},    {100, 100, 5.0, 0},
      {200, 100, 5.0, 0},  // counter went down
      {0, 100, 0.0, 0},      {0, 100, -1.0, 0},       {0, 100, std::nan(""), 0},
      {-5, 5, 1.0, 10},      {kMin, kMax, 1.0, kMax},  // no overflow on the way
      {0, kMax, 1e-9, kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rateBps(c.prev, c.cur, c.elapsed), c.want) << c.prev << " -> " << c.cur << " over " << c.elapsed;
  }
}

TEST(IsPhysicalDisk, Names) {
  for (const char* name : {"sda", "hdb", "vda", "xvda", "vvda", "hvda", "xda", "sdaa", "nvme0n1", "nvme12n34",
                           "mmcblk0", "md0", "md127", "dm-0", "dm-12", "disk0"}) {
    EXPECT_TRUE(isPhysicalDisk(name)) << name;
  }
  for (const char* name :
       {"",    "sda1",  "nvme0n1p1", "mmcblk0p1", "loop0",  "ram0",   "zram0",  "sr0",    "sd",
        "vvd", "xvvda", "sdA",       "Sda",       "sd-a",   "nvme0",  "nvme0n", "nvmen1", "nvme0n1n1",
        "md",  "dm-",   "dm0",       "disk",      "disk0a", "mmcblk", " sda",   "sda "}) {
    EXPECT_FALSE(isPhysicalDisk(name)) << name;
  }
}

// The matcher agrees with the whole-disk pattern on every short name over
// the letters that matter.
TEST(IsPhysicalDisk, AgreesWithThePattern) {
  const std::regex pattern(R"(^(?:[shvx][v]?d[a-z]+|nvme\d+n\d+|mmcblk\d+|md\d+|dm-\d+|disk\d+)$)");
  const std::string alphabet = "shvxdanm1-Dp";
  std::string name;
  std::size_t checked = 0;
  auto visit = [&](auto&& self, std::size_t depth) -> void {
    ++checked;
    ASSERT_EQ(isPhysicalDisk(name), std::regex_match(name, pattern)) << '"' << name << '"';
    if (depth == 5) return;
    for (char c : alphabet) {
      name.push_back(c);
      self(self, depth + 1);
      name.pop_back();
      if (::testing::Test::HasFatalFailure()) return;
    }
  };
  visit(visit, 0);
  for (const char* longer : {"nvme0n1", "nvme10n22", "mmcblk12", "disk7", "xvdaa", "dm-100", "nvme0n1p2"}) {
    EXPECT_EQ(isPhysicalDisk(longer), std::regex_match(longer, pattern)) << longer;
  }
  EXPECT_GT(checked, 200000u);
}

TEST(SumDiskCounters, Cases) {
  // One line per device; sectors read = sectors written = the given count.
  auto line = [](const std::string& name, int sectors) {
    const std::string n = std::to_string(sectors);
    return " 8 0 " + name + " 1 0 " + n + " 0 1 0 " + n + " 0 0 0 0\n";
  };
  struct Case {
    const char* name;
    std::string diskstats;
    DiskTotals want;
  };
  const Case cases[] = {
      {"whole disks only", line("sda", 1) + line("sda1", 2) + line("dm-0", 4) + line("loop0", 8), {5 * 512, 5 * 512}},
      {"no whole disk: everything", line("loop0", 1) + line("ram0", 2), {3 * 512, 3 * 512}},
      {"an idle whole disk is not seen", " 8 0 sda 0 0 0 0 0 0 0 0 0 0 0\n" + line("loop0", 1), {512, 512}},
      {"unparsable file", " 8 0 sda x 0 1 0 1 0 1 0 0 0 0\n", {0, 0}},
  };
  for (const auto& c : cases) {
    ScratchProcRoot tree;
    tree.write("diskstats", c.diskstats);
    HostStats stats(tree.path(), fixedCalls());
    EXPECT_EQ(sumDiskCounters(stats), c.want) << c.name;
  }
  ScratchProcRoot tree;
  tree.remove("diskstats");
  HostStats stats(tree.path(), fixedCalls());
  EXPECT_EQ(sumDiskCounters(stats), (DiskTotals{0, 0}));
}

TEST(ProcCounts, Fallbacks) {
  {
    HostStats stats(kProc, fixedCalls());
    EXPECT_EQ(procCounts(stats), (ProcCounts{3, 2}));
  }
  {
    ScratchProcRoot tree;
    tree.remove("stat");
    HostStats stats(tree.path(), fixedCalls());
    EXPECT_EQ(procCounts(stats), (ProcCounts{3, 0}));
  }
  {
    HostStats stats(kVariants + "/no-such-dir", fixedCalls());
    EXPECT_EQ(procCounts(stats), (ProcCounts{0, 0}));
  }
}

TEST(Collect, RatesOverTenSeconds) {
  SampledHost host;
  host.tree.overlay("later");
  const auto m = host.after(10s);

  EXPECT_NEAR(m.CpuUsage, 700.0 / 1600.0 * 100, 1e-9);  // 500 user + 200 system of 1600 ticks
  EXPECT_EQ(m.BytesSent, (10000 + 20000) / 10);         // loopback counts both ways
  EXPECT_EQ(m.BytesRecv, (10000 + 50000) / 10);
  EXPECT_EQ(m.DiskReadBps, 2000 * 512 / 10);  // vda only; vda1 is inside it
  EXPECT_EQ(m.DiskWriteBps, 4000 * 512 / 10);
  EXPECT_EQ(m.MemTotal, 24683548ll * 1024);
  EXPECT_EQ(m.MemUsed, 91244ll * 1024);
  EXPECT_DOUBLE_EQ(m.MemoryUsage, 91244.0 / 24683548.0 * 100);
  EXPECT_EQ(m.DiskTotal, 409600);
  EXPECT_EQ(m.DiskUsed, 368640);
  EXPECT_EQ(m.DiskUsage, 94.73684210526315);
  EXPECT_EQ(m.Load1m, 0.60);
  EXPECT_EQ(m.Load5m, 0.23);
  EXPECT_EQ(m.Load15m, 0.11);
  EXPECT_EQ(m.UptimeSec, 3600);
  EXPECT_EQ(m.ProcsTotal, 3);
  EXPECT_EQ(m.ProcsRunning, 1);
}

TEST(Collect, NothingChangedGivesZeroRates) {
  SampledHost host;
  const auto m = host.after(5s);
  EXPECT_EQ(m.CpuUsage, 0.0);
  expectZeroRates(m);
}

TEST(Collect, CountersThatWentDownRestartFromTheLowerTotal) {
  SampledHost host;
  host.tree.overlay("counters-down");
  expectZeroRates(host.after(10s));

  host.tree.overlay("later");
  const auto m = host.after(10s);
  EXPECT_EQ(m.BytesSent, (13267 + 70427 - 3267) / 10);
  EXPECT_EQ(m.BytesRecv, (13267 + 25493854 - 3267) / 10);
  EXPECT_EQ(m.DiskReadBps, (2714610 - 80) * 512 / 10);
  EXPECT_EQ(m.DiskWriteBps, (1914568 - 16) * 512 / 10);
}

// A failed reading gives rates of 0 and keeps the last good totals, so the
// next good reading measures from them and not from 0.
TEST(Collect, FailedReadingsKeepThePreviousTotals) {
  SampledHost host;
  host.tree.overlay("garbage");
  expectZeroRates(host.after(10s));
  expectRatesFromTheFixtureTotals(host);
}

// The kernel's counters are unsigned, the report's fields signed: a value
// beyond the signed range is a failed reading of it, never a negative
// number, and a counter sum that would wrap is one too.
TEST(Collect, ValuesBeyondTheSignedRangeAreFailedReadings) {
  const std::string netHeader = "Inter-|\n face |\n";
  auto netLine = [](const std::string& name, const std::string& bytes) {
    return name + ": " + bytes + " 1 0 0 0 0 0 0 " + bytes + " 1 0 0 0 0 0 0\n";
  };
  auto diskLine = [](const std::string& name, const std::string& sectors) {
    return " 8 0 " + name + " 1 0 " + sectors + " 0 1 0 " + sectors + " 0 0 0 0\n";
  };
  struct Case {
    const char* name;
    const char* file;
    std::string text;
  };
  const Case cases[] = {
      {"memory total", "meminfo", "MemTotal: 18014398509481983 kB\nMemFree: 1 kB\n"},
      {"running tasks", "stat", "cpu  1 0 1 1 0 0 0 0 0 0\nprocs_running 18446744073709551615\n"},
      {"an interface's bytes", "net/dev", netHeader + netLine("eth0", "9223372036854775808")},
      {"the sum of interfaces", "net/dev",
       netHeader + netLine("eth0", "9223372036854775807") + netLine("eth1", "9223372036854775807") +
           netLine("eth2", "9223372036854775807")},
      {"a disk's sectors", "diskstats", diskLine("sda", "36028797018963968")},
      {"the sum of disks", "diskstats",
       diskLine("sda", "18014398509481983") + diskLine("sdb", "18014398509481983") +
           diskLine("sdc", "18014398509481983")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SampledHost host;
    host.tree.write(c.file, c.text);
    const auto m = host.after(10s);
    for (std::int64_t value :
         {m.MemTotal, m.MemUsed, m.ProcsRunning, m.BytesSent, m.BytesRecv, m.DiskReadBps, m.DiskWriteBps}) {
      EXPECT_GE(value, 0);
    }
    if (c.file == std::string("meminfo")) {
      EXPECT_EQ(m.MemTotal, 0);
      EXPECT_EQ(m.MemUsed, 0);
      EXPECT_EQ(m.MemoryUsage, 0.0);
    }
    if (c.file == std::string("stat")) {
      EXPECT_EQ(m.ProcsRunning, 0);
    }
    EXPECT_EQ(m.BytesSent, 0);
    EXPECT_EQ(m.DiskReadBps, 0);

    expectRatesFromTheFixtureTotals(host);
  }
}

TEST(Collect, KernelCallValuesBeyondTheSignedRangeAreFailedReadings) {
  SysCalls calls;
  calls.sysinfo = [] {
    return Result<SysInfo>(SysInfo{std::numeric_limits<std::uint64_t>::max(), LoadAvg{1.5, 1.25, 0.75}});
  };
  // 2^52 blocks of 4 KiB: 16 EiB, beyond the signed range.
  calls.fsUsage = [](const char*) { return Result<FsUsage>(platform::fsUsageFrom(4096, 1ull << 52, 1, 1)); };
  SampledHost host(calls);
  const auto m = host.after(5s);
  EXPECT_EQ(m.UptimeSec, 0);
  EXPECT_EQ(m.DiskTotal, 0);
  EXPECT_EQ(m.DiskUsed, 0);
  EXPECT_EQ(m.DiskUsage, 0.0);
}

TEST(Collect, NoElapsedTimeStillMovesTheBaseline) {
  SampledHost host;
  host.tree.overlay("later");
  expectZeroRates(host.after(0s));   // same instant
  expectZeroRates(host.after(10s));  // measured from the totals just taken
}

TEST(Collect, NothingReadableGivesZerosAndNullLoads) {
  HostStats stats(kVariants + "/missing", failingCalls());
  ManualClock clock;
  auto collector = NewSystem(stats, clock.fn());
  clock.now += 5s;
  EXPECT_EQ(collector.Collect(), payload::SystemMetrics{});
}

TEST(Collect, LoadsFromSysinfoWhenTheFileIsUnreadableOrNegative) {
  const char* const loadavgs[] = {nullptr, "-0.5 0.23 0.11 1/120 4273\n", "0.60 0.23 -1 1/120 4273\n"};
  for (const char* loadavg : loadavgs) {
    SCOPED_TRACE(loadavg != nullptr ? loadavg : "no file");
    ScratchProcRoot tree;
    if (loadavg != nullptr) {
      tree.write("loadavg", loadavg);
    } else {
      tree.remove("loadavg");
    }
    HostStats stats(tree.path(), fixedCalls());
    ManualClock clock;
    auto collector = NewSystem(stats, clock.fn());
    clock.now += 5s;
    const auto m = collector.Collect();
    EXPECT_EQ(m.Load1m, 1.5);
    EXPECT_EQ(m.Load5m, 1.25);
    EXPECT_EQ(m.Load15m, 0.75);
  }
}

TEST(Collect, RealHost) {
  HostStats stats("/proc");
  auto collector = NewSystem(stats);
  const auto m = collector.Collect();
  EXPECT_GE(m.CpuUsage, 0.0);
  EXPECT_LE(m.CpuUsage, 100.0);
  EXPECT_GT(m.MemTotal, 0);
  EXPECT_GT(m.DiskTotal, 0);
  EXPECT_TRUE(m.Load1m.has_value());
  EXPECT_GT(m.UptimeSec, 0);
  EXPECT_GT(m.ProcsTotal, 0);
  EXPECT_GE(m.BytesSent, 0);
}

}  // namespace
}  // namespace verdanth::collector
