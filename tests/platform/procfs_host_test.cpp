/*
 * Checks how host figures are read from a proc tree, first the parsers on short texts, then
 * HostStats on whole trees. HostStats is given a root directory and a SysCalls with canned
 * answers, so its results follow from the files in that tree and those answers, not from the
 * machine running the test. CPU percentages compare two samples, so those tests rewrite the stat
 * file between calls and the order of their steps matters. The last test alone asks the running
 * system.
 */
#include "internal/platform/proc/procfs_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixture_tree.h"

namespace verdanth::platform {
namespace {

using testsupport::ScratchProcRoot;

// The macro has to be a string literal, since it is joined to the suffix by literal concatenation.
const std::string kProc = VERDANTH_FIXTURES "/proc";
const std::string kVariants = VERDANTH_FIXTURES "/proc-variants";

// These load averages differ from those in the fixture's loadavg file, so a test can tell which of
// the two sources an answer came from.
SysCalls fixedCalls() {
  SysCalls calls;
  calls.sysinfo = [] { return Result<SysInfo>(SysInfo{3600, LoadAvg{1.5, 1.25, 0.75}}); };
  calls.fsUsage = [](const char*) { return Result<FsUsage>(fsUsageFrom(4096, 100, 10, 5)); };
  return calls;
}

// Both calls fail, which shows what is left when there is no system call to fall back on.
SysCalls failingCalls() {
  SysCalls calls;
  calls.sysinfo = [] { return Result<SysInfo>(fail("sysinfo: no")); };
  calls.fsUsage = [](const char*) { return Result<FsUsage>(fail("statfs: no")); };
  return calls;
}

// Takes counters as they stand in the stat file and turns them into seconds at 100 ticks a second:
// 12990 becomes 129.9. The last three default to 0, as for a line with just seven counters.
CpuTimes ticks(double user, double nice, double system, double idle, double iowait, double irq, double softirq,
               double steal = 0, double guest = 0, double guestNice = 0) {
  return CpuTimes{user / 100, nice / 100,    system / 100, idle / 100,  iowait / 100,
                  irq / 100,  softirq / 100, steal / 100,  guest / 100, guestNice / 100};
}

// --- parsers ---------------------------------------------------------------

TEST(ParseCpuTimes, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<CpuTimes> want;
  };
  // Seven counters are the least accepted, and up to three more are read when present; the
  // eleventh, 99 in the "all ten" case, is ignored. A counter that is present but unreadable fails
  // the parse, even an optional one such as steal.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"too few fields", "cpu  1 2 3 4 5 6\n", std::nullopt},
      {"not a cpu line", "intr 1 2 3 4 5 6 7\ncpu 1 2 3 4 5 6 7\n", std::nullopt},
      {"only the first line counts", "\ncpu 1 2 3 4 5 6 7\n", std::nullopt},
      {"non-numeric", "cpu  1 2 x 4 5 6 7\n", std::nullopt},
      {"negative", "cpu  1 2 -3 4 5 6 7\n", std::nullopt},
      {"non-numeric steal", "cpu  1 2 3 4 5 6 7 z\n", std::nullopt},
      {"seven counters", "cpu  100 0 50 800 10 0 5", ticks(100, 0, 50, 800, 10, 0, 5)},
      {"all ten", "cpu 100 20 50 800 10 1 5 7 30 3 99\ncpu0 1 1 1 1 1 1 1\n",
       ticks(100, 20, 50, 800, 10, 1, 5, 7, 30, 3)},
      {"per-cpu name still a cpu line", "cpu0 1 2 3 4 5 6 7\r\n", ticks(1, 2, 3, 4, 5, 6, 7)},
  };
  for (const auto& c : cases) {
    auto got = parseCpuTimes(c.text);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name;
    }
  }
}

TEST(CpuTimes, GuestTimeIsNotCountedTwice) {
  // The first eight counters add up to 993 ticks, or 9.93 s. The guest values 30 and 3 are left
  // out because the kernel has already counted them in user and nice. Busy is the total less idle
  // (8.0) and iowait (0.1), so 1.83 s.
  const CpuTimes t = ticks(100, 20, 50, 800, 10, 1, 5, 7, 30, 3);
  EXPECT_DOUBLE_EQ(t.total(), 9.93);
  EXPECT_DOUBLE_EQ(t.busy(), 9.93 - 8.0 - 0.1);
}

TEST(CpuBusyPercent, Cases) {
  const CpuTimes base = ticks(100, 0, 100, 800, 0, 0, 0);
  struct Case {
    const char* name;
    std::optional<CpuTimes> previous, current;
    std::optional<double> want;
  };
  // The base has 200 busy ticks out of 1000. In "a quarter busy" the new sample has 250 out of
  // 1200, so 50 of 200 new ticks were busy, which is 25 %. When the total stands still there is
  // nothing to divide by, and the answer is 100 if busy grew and 0 if it did not.
  const Case cases[] = {
      {"identical samples", base, base, 0.0},
      {"busy grew, total did not", base, ticks(150, 0, 100, 750, 0, 0, 0), 100.0},
      {"busy went down", base, ticks(90, 0, 100, 900, 0, 0, 0), 0.0},
      {"a quarter busy", base, ticks(125, 0, 125, 950, 0, 0, 0), 25.0},
      {"iowait is idle", base, ticks(100, 0, 100, 800, 100, 0, 0), 0.0},
      {"no previous sample", std::nullopt, base, std::nullopt},
      {"no current sample", base, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = cpuBusyPercent(c.previous, c.current);
    // Presence is asserted first because the value is dereferenced below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (c.want) {
      EXPECT_NEAR(*got, *c.want, 1e-9) << c.name;
    }
  }
}

TEST(ParseProcsRunning, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::uint64_t> want;
  };
  // The key has to match in full and be followed by exactly one number. A line that breaks this is
  // passed over and does not undo a good one, so the last case still gives 3.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"no such line", "cpu 1 2 3 4 5 6 7\nprocs_blocked 0\n", std::nullopt},
      {"three fields", "procs_running 5 6\n", std::nullopt},
      {"non-numeric", "procs_running many\n", std::nullopt},
      {"negative", "procs_running -1\n", std::nullopt},
      {"longer key", "procs_running_total 5\n", std::nullopt},
      {"valid", "cpu 1 2 3 4 5 6 7\nprocs_running 7\nprocs_blocked 0", 7},
      {"bad line skipped, good one kept", "procs_running 3\nprocs_running x\n", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(parseProcsRunning(c.text), c.want) << c.name;
}

TEST(ParseMemInfo, Cases) {
  constexpr std::uint64_t KiB = 1024;
  struct Case {
    const char* name;
    std::string text;
    std::optional<MemInfo> want;  // nullopt: the parse fails
  };
  // Two kinds of damage are told apart: a line that does not split at a single colon is ignored,
  // while a bad value under a key that is used fails the whole parse. Amounts are scaled from KiB
  // to bytes, so the largest 64-bit number parses but overflows when multiplied by 1024, and that
  // fails too.
  const Case cases[] = {
      {"empty", "", MemInfo{}},
      {"all keys",
       "MemTotal: 1000 kB\nMemFree: 400 kB\nMemAvailable: 500 kB\nBuffers: 10 kB\nCached: 100 kB\nSReclaimable: 20 "
       "kB\n",
       MemInfo{1000 * KiB, 400 * KiB, 10 * KiB, 100 * KiB, 20 * KiB}},
      {"missing keys stay absent", "MemTotal: 1000 kB\n", MemInfo{1000 * KiB, {}, {}, {}, {}}},
      {"no unit is still KiB", "MemTotal: 7\n", MemInfo{7 * KiB, {}, {}, {}, {}}},
      {"key and value trimmed", " MemTotal \t:   7 kB \r\n", MemInfo{7 * KiB, {}, {}, {}, {}}},
      {"two colons: line ignored", "MemTotal: 1:2 kB\n", MemInfo{}},
      {"no colon: line ignored", "MemTotal 5 kB\n", MemInfo{}},
      {"unused key not parsed", "HugePages_Total: lots\n", MemInfo{}},
      {"non-numeric", "MemFree: lots kB\n", std::nullopt},
      {"empty value", "Cached:\n", std::nullopt},
      {"negative", "Buffers: -5 kB\n", std::nullopt},
      {"overflows on scaling", "SReclaimable: 18446744073709551615 kB\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseMemInfo(c.text);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name;
    }
  }
}

TEST(VirtualMemoryFrom, Cases) {
  struct Case {
    const char* name;
    MemInfo info;
    VirtualMemory want;
  };
  // Used is the total less free, buffers, cached and reclaimable slab: 1000 - 400 - 50 - 100 - 50
  // = 400. If those add up to more than the total, as 400 + 100 + 600 + 50 = 1150 does, just free
  // is subtracted, giving 600. If free alone exceeds the total, used is 0 and does not wrap
  // around.
  const Case cases[] = {
      {"used excludes buffers and caches", MemInfo{1000, 400, 50, 100, 50}, VirtualMemory{1000, 400, 40.0}},
      {"missing keys count 0", MemInfo{1000, 250, {}, {}, {}}, VirtualMemory{1000, 750, 75.0}},
      {"caches beyond the total: total minus free", MemInfo{1000, 400, 100, 600, 50}, VirtualMemory{1000, 600, 60.0}},
      {"free beyond the total: 0", MemInfo{1000, 2000, 0, 0, 0}, VirtualMemory{1000, 0, 0.0}},
      {"no total: percent 0, not NaN", MemInfo{{}, 5, {}, {}, {}}, VirtualMemory{0, 0, 0.0}},
  };
  for (const auto& c : cases) EXPECT_EQ(virtualMemoryFrom(c.info), c.want) << c.name;
}

TEST(ParseLoadAvg, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<LoadAvg> want;
  };
  // Common number parsers accept nan, inf and -0, so these are listed to keep them refused. Only
  // the first three fields are needed; what follows them may be missing.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"too few fields", "0.60 0.23", std::nullopt},
      {"non-numeric", "0.60 high 0.11 1/120 4273\n", std::nullopt},
      {"not a number", "nan 0.23 0.11\n", std::nullopt},
      {"infinite", "0.60 inf 0.11\n", std::nullopt},
      {"trailing garbage in a field", "0.60x 0.23 0.11\n", std::nullopt},
      {"negative", "0.60 0.23 -0.11\n", std::nullopt},
      {"negative zero", "-0 0.23 0.11\n", std::nullopt},
      {"valid", "0.60 0.23 0.11 1/120 4273\n", LoadAvg{0.60, 0.23, 0.11}},
      {"integers", "3 2 1", LoadAvg{3, 2, 1}},
  };
  for (const auto& c : cases) {
    auto got = parseLoadAvg(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (c.want) {
      EXPECT_EQ(*got, *c.want) << c.name;
    }
  }
}

TEST(FsUsageFrom, Cases) {
  struct Case {
    const char* name;
    std::uint64_t blockSize, blocks, freeBlocks, availBlocks;
    FsUsage want;
  };
  // Used counts the blocks that are not free: (100 - 10) * 4096 = 368640. The share is taken of
  // used plus available blocks, 90 / (90 + 5) = 94.7 %, so the 5 free but reserved blocks do not
  // count as room. With no blocks, or more free than there are, the result is 0 and neither NaN
  // nor a wrapped number.
  const Case cases[] = {
      {"reserved blocks left out of the share", 4096, 100, 10, 5, FsUsage{409600, 368640, 94.73684210526315}},
      {"empty file system", 4096, 0, 0, 0, FsUsage{0, 0, 0}},
      {"more free than total", 4096, 10, 20, 20, FsUsage{40960, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fsUsageFrom(c.blockSize, c.blocks, c.freeBlocks, c.availBlocks), c.want) << c.name;
  }
}

TEST(ParseNetDev, Cases) {
  const std::string header =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier "
      "compressed\n";
  struct Case {
    const char* name;
    std::string text;
    std::optional<NetTotals> want;
  };
  // The first two lines are headers, and a text without both fails. The wanted pair is sent bytes,
  // then received bytes, the reverse of the file's order: received is the first counter after the
  // colon and sent the ninth, so 100 + 300 sent and 100 + 2000 received give {400, 2100}. Counters
  // that are not summed, such as transmit drops, must still be numbers.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"one line", "Inter-|   Receive\n", std::nullopt},
      {"headers only", header, NetTotals{0, 0}},
      {"every interface summed",
       header + "    lo:  100 1 0 0 0 0 0 0  100 1 0 0 0 0 0 0\n  eth0: 2000 9 0 0 0 0 0 0  300 4 0 0 0 0 0 0\n",
       NetTotals{400, 2100}},
      {"name up to the last colon", header + "veth:a: 5 0 0 0 0 0 0 0 7 0 0 0 0 0 0 0\n", NetTotals{7, 5}},
      {"lines without a name skipped", header + "no colon here\n  : 5 0 0 0 0 0 0 0 7 0 0 0 0 0 0 0\n",
       NetTotals{0, 0}},
      {"too few counters", header + "  eth0: 1 2 3 4 5 6 7 8 9 10 11 12\n", std::nullopt},
      {"non-numeric received bytes", header + "  eth0: x 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n", std::nullopt},
      {"non-numeric transmit drops", header + "  eth0: 1 0 0 0 0 0 0 0 1 0 0 ? 0 0 0 0\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseNetDev(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (c.want) {
      EXPECT_EQ(*got, *c.want) << c.name;
    }
  }
}

TEST(ParseDiskStats, Cases) {
  using Disks = std::vector<DiskCounters>;
  struct Case {
    const char* name;
    std::string text;
    std::optional<Disks> want;
  };
  // Field 6 holds the sectors read and field 10 those written, so 2 and 3 become 1024 and 1536
  // bytes. A line needs 14 fields to count at all, and a bad number within those 14 fails the
  // whole parse. A counter that fits in 64 bits but overflows when multiplied by 512 stops at
  // UINT64_MAX.
  const Case cases[] = {
      {"empty", "", Disks{}},
      {"short lines skipped", " 8 0 sda 1 0 2 0 1 0 3 0 0 0\n", Disks{}},
      {"sectors times 512", " 8 0 sda 1 0 2 0 1 0 3 0 0 0 0\n", Disks{{"sda", 1024, 1536}}},
      {"all-zero device left out", " 7 0 loop0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n", Disks{}},
      {"repeated name keeps its last line", " 8 0 sda 1 0 2 0 1 0 3 0 0 0 0\n 8 0 sda 1 0 4 0 1 0 6 0 0 0 0\n",
       Disks{{"sda", 2048, 3072}}},
      {"repeated name keeps its first place",
       " 8 0 sda 1 0 2 0 1 0 3 0 0 0 0\n 8 16 sdb 1 0 1 0 1 0 1 0 0 0 0\n 8 0 sda 1 0 4 0 1 0 6 0 0 0 0\n",
       Disks{{"sda", 2048, 3072}, {"sdb", 512, 512}}},
      {"non-numeric counter", " 8 0 sda 1 0 2 0 1 0 x 0 0 0 0\n", std::nullopt},
      {"non-numeric last counter", " 8 0 sda 1 0 2 0 1 0 3 0 0 0 -1\n", std::nullopt},
      // As kernels write them: 14 fields before 4.18, 18 with discards,
      // 20 with flushes, the numbers right-aligned.
      {"14, 18 and 20 fields",
       "   8       0 sda 1 0 2 0 1 0 3 0 0 0 0\n"
       "   8       1 sda1 1 0 4 0 1 0 5 0 0 0 0 7 0 9 0\n"
       " 259       0 nvme0n1 1 0 6 0 1 0 7 0 0 0 0 7 0 9 0 2 4\n",
       Disks{{"sda", 1024, 1536}, {"sda1", 2048, 2560}, {"nvme0n1", 3072, 3584}}},
      {"a short line is skipped before its counters are judged", " 8 0 sda x 0 2 0 1 0 3 0 0 0\n", Disks{}},
      {"fields past the 14th are not judged", " 8 0 sda 1 0 2 0 1 0 3 0 0 0 0 x y\n", Disks{{"sda", 1024, 1536}}},
      {"largest counter", " 8 0 sda 1 0 18446744073709551615 0 1 0 1 0 0 0 0\n", Disks{{"sda", UINT64_MAX, 512}}},
      {"counter over 64 bits", " 8 0 sda 1 0 18446744073709551616 0 1 0 1 0 0 0 0\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseDiskStats(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (c.want) {
      EXPECT_EQ(*got, *c.want) << c.name;
    }
  }
}

// --- readers ---------------------------------------------------------------

TEST(HostStats, ProcFilesOverOneMiBAreUnreadable) {
  ScratchProcRoot tree;
  tree.write("meminfo", "MemTotal: 1000 kB\n" + std::string(kMaxProcFileBytes, ' '));
  // The stat line is 19 bytes long, so the padding brings the file to exactly the limit, which is
  // still read. The meminfo above is 18 bytes over it.
  tree.write("stat", "cpu  1 2 3 4 5 6 7\n" + std::string(kMaxProcFileBytes - 19, ' '));
  HostStats stats(tree.path(), fixedCalls());
  EXPECT_TRUE(stats.cpuTimes().has_value());
  auto vm = stats.virtualMemory();  // too large reads as unreadable: all zeros
  ASSERT_TRUE(vm.has_value());
  EXPECT_EQ(*vm, VirtualMemory{});
}

TEST(HostStats, ReadsTheFixtureHost) {
  HostStats stats(kProc, fixedCalls());

  auto cpu = stats.cpuTimes();
  ASSERT_TRUE(cpu.has_value()) << cpu.error().message;
  EXPECT_EQ(*cpu, ticks(12990, 0, 6668, 115480, 370, 0, 123));

  auto vm = stats.virtualMemory();
  ASSERT_TRUE(vm.has_value()) << vm.error().message;
  EXPECT_EQ(vm->total, 24683548ull * 1024);
  // In KiB: the total less free memory, buffers and caches leaves 91244, the figure that the
  // percentage below is built on.
  EXPECT_EQ(vm->used, (24683548ull - 24510556 - 1332 - 25384 - 55032) * 1024);
  EXPECT_DOUBLE_EQ(vm->usedPercent, 91244.0 / 24683548.0 * 100);

  auto load = stats.loadAvg();
  ASSERT_TRUE(load.has_value());
  // These are the file's values and not the 1.5, 1.25, 0.75 of fixedCalls: sysinfo is no more than
  // a fallback here.
  EXPECT_EQ(*load, (LoadAvg{0.60, 0.23, 0.11}));

  auto procs = stats.procStats();
  ASSERT_TRUE(procs.has_value()) << procs.error().message;
  EXPECT_EQ(procs->total, 3u);
  EXPECT_EQ(procs->running, 2u);

  auto ids = stats.pids();
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (std::vector<std::int32_t>{1, 42, 4273}));

  auto net = stats.netTotals();
  ASSERT_TRUE(net.has_value()) << net.error().message;
  // Sent comes first, then received, both summed over the interfaces.
  EXPECT_EQ(*net, (NetTotals{3267 + 50427, 3267 + 25443854}));

  auto disks = stats.diskCounters();
  ASSERT_TRUE(disks.has_value()) << disks.error().message;
  // A disk and its partition are listed side by side and not merged, so adding up the entries
  // would count the partition's traffic twice.
  EXPECT_EQ(*disks, (std::vector<DiskCounters>{{"vda", 2712610ull * 512, 1910568ull * 512},
                                               {"vda1", 2700000ull * 512, 1900000ull * 512}}));

  auto up = stats.uptime();
  ASSERT_TRUE(up.has_value());
  // Uptime comes from the sysinfo call, hence the canned 3600.
  EXPECT_EQ(*up, 3600u);
}

TEST(HostStats, MissingFiles) {
  HostStats stats(kVariants + "/missing", fixedCalls());
  EXPECT_FALSE(stats.cpuTimes().has_value());
  auto vm = stats.virtualMemory();
  ASSERT_TRUE(vm.has_value());
  // A missing meminfo reads as all zeros and not as an error, unlike stat, net/dev and diskstats,
  // whose absence fails the call.
  EXPECT_EQ(*vm, VirtualMemory{});
  auto load = stats.loadAvg();  // from sysinfo instead
  ASSERT_TRUE(load.has_value());
  EXPECT_EQ(*load, (LoadAvg{1.5, 1.25, 0.75}));
  EXPECT_FALSE(stats.procStats().has_value());
  auto ids = stats.pids();
  ASSERT_TRUE(ids.has_value());
  // A root that can be listed but holds no process directories gives an empty list; a root that
  // does not exist, as further down, is an error.
  EXPECT_TRUE(ids->empty());
  EXPECT_FALSE(stats.netTotals().has_value());
  EXPECT_FALSE(stats.diskCounters().has_value());

  // With no loadavg file and a failing sysinfo, both sources of the load are gone.
  HostStats nothing(kVariants + "/missing", failingCalls());
  EXPECT_FALSE(nothing.loadAvg().has_value());
  EXPECT_FALSE(nothing.uptime().has_value());

  HostStats noRoot(kVariants + "/no-such-dir", fixedCalls());
  EXPECT_FALSE(noRoot.pids().has_value());
}

TEST(HostStats, OddFiles) {
  {
    ScratchProcRoot tree("garbage");
    HostStats stats(tree.path(), fixedCalls());
    EXPECT_FALSE(stats.cpuTimes().has_value());
    // Here the file is there but unreadable as meminfo, and that is an error, where a missing one
    // gives zeros.
    EXPECT_FALSE(stats.virtualMemory().has_value());
    // A loadavg that does not parse falls back to sysinfo just as a missing one does.
    EXPECT_EQ(stats.loadAvg(), (LoadAvg{1.5, 1.25, 0.75}));
    auto procs = stats.procStats();  // a bad procs_running line only loses the running count
    ASSERT_TRUE(procs.has_value());
    EXPECT_EQ(procs->running, 0u);
    EXPECT_FALSE(stats.netTotals().has_value());
    EXPECT_FALSE(stats.diskCounters().has_value());
  }
  {
    ScratchProcRoot tree("truncated");
    HostStats stats(tree.path(), fixedCalls());
    EXPECT_FALSE(stats.cpuTimes().has_value());
    // 2451 KiB is all that is subtracted from the total, since keys that are gone count as 0. A
    // value cut short cannot be noticed, because a number without its unit is accepted.
    EXPECT_EQ(stats.virtualMemory(),
              (VirtualMemory{24683548ull * 1024, (24683548ull - 2451) * 1024, (24683548.0 - 2451) / 24683548.0 * 100}));
    EXPECT_EQ(stats.loadAvg(), (LoadAvg{1.5, 1.25, 0.75}));
    EXPECT_FALSE(stats.netTotals().has_value());
    // Cut diskstats give an empty list and no error, as lines with too few fields are skipped,
    // while a cut net/dev fails.
    EXPECT_EQ(stats.diskCounters(), std::vector<DiskCounters>{});
  }
  {
    ScratchProcRoot tree("cached-over-total");
    HostStats stats(tree.path(), fixedCalls());
    // The caches are too large to subtract, so used falls back to the total less free.
    EXPECT_EQ(stats.virtualMemory(), (VirtualMemory{1000000ull * 1024, 600000ull * 1024, 60.0}));
  }
}

TEST(HostStats, CpuBaselineSequence) {
  ScratchProcRoot tree;
  tree.write("stat", "cpu  100 0 100 800 0 0 0\n");
  HostStats stats(tree.path(), fixedCalls());  // first baseline

  EXPECT_EQ(stats.cpuPercent(), 0.0);  // identical sample
  tree.write("stat", "cpu  150 0 100 750 0 0 0\n");
  EXPECT_EQ(stats.cpuPercent(), 100.0);  // busy grew, total did not
  tree.write("stat", "garbage\n");
  EXPECT_EQ(stats.cpuPercent(), std::nullopt);  // no sample now
  tree.write("stat", "cpu  175 0 100 825 0 0 0\n");
  // The failed reading replaced the baseline. Had the older sample been kept, 25 busy ticks out of
  // 100 would have given 25 here; instead this call only sets a new baseline.
  EXPECT_EQ(stats.cpuPercent(), std::nullopt);  // no baseline to compare with
  tree.write("stat", "cpu  200 0 125 875 0 0 0\n");
  auto pct = stats.cpuPercent();
  ASSERT_TRUE(pct.has_value());
  // Measured from the previous sample: busy went from 275 to 325 and the total from 1100 to 1200,
  // so 50 of 100 ticks.
  EXPECT_NEAR(*pct, 50.0, 1e-9);
}

TEST(HostStats, FirstBaselineTakenAtConstruction) {
  ScratchProcRoot tree;
  tree.write("stat", "cpu  100 0 100 800 0 0 0\n");
  HostStats stats(tree.path(), fixedCalls());
  // The file changes before the first cpuPercent call, so a result other than absent or 0 shows
  // that the constructor took a sample: busy grew by 100 ticks and the total by 200.
  tree.write("stat", "cpu  200 0 100 900 0 0 0\n");
  auto pct = stats.cpuPercent();
  ASSERT_TRUE(pct.has_value());
  EXPECT_NEAR(*pct, 50.0, 1e-9);
}

// The real calls can only be held to loose bounds, since their figures depend on the machine. A
// path that does not exist has to come back as an error.
TEST(SystemCalls, RealHost) {
  auto si = readSysInfo();
  ASSERT_TRUE(si.has_value()) << si.error().message;
  EXPECT_GT(si->uptimeSec, 0u);
  auto root = readFsUsage("/");
  ASSERT_TRUE(root.has_value()) << root.error().message;
  EXPECT_GT(root->total, 0u);
  EXPECT_LE(root->used, root->total);
  EXPECT_FALSE(readFsUsage("/no/such/path").has_value());
}

}  // namespace
}  // namespace verdanth::platform
