#include "internal/platform/proc/procfs_process.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/os/dir.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace verdanth::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

const std::string kNative = VERDANTH_FIXTURES "/proc-native";

// A stat line of the given length whose fields hold their own numbers,
// except the ones given.
std::string statLine(std::string_view comm, std::size_t fields, std::vector<std::pair<std::size_t, std::string>> set) {
  std::string text = "42 (" + std::string(comm) + ")";
  for (std::size_t field = 3; field <= fields; ++field) {
    std::string value = std::to_string(field);
    for (const auto& [at, v] : set) {
      if (at == field) value = v;
    }
    text += " " + value;
  }
  return text + "\n";
}

TEST(ParseProcessStat, FieldsCountFromTheLastParenthesis) {
  auto times = parseProcessStat(statLine("a) (b c", 52, {}));
  ASSERT_TRUE(times) << times.error().message;
  EXPECT_EQ(*times, (ProcessTimes{14, 15, 22, 42}));

  struct Case {
    std::string text;
    std::optional<ProcessTimes> want;
  };
  const Case cases[] = {
      {statLine("sleep", 41, {}), ProcessTimes{14, 15, 22, 0}},           // no field 42
      {statLine("sleep", 44, {{42, "x"}}), ProcessTimes{14, 15, 22, 0}},  // field 42 not a number
      {statLine("sleep", 22, {}), ProcessTimes{14, 15, 22, 0}},           // cut after starttime
      {statLine("sleep", 21, {}), std::nullopt},                          // no starttime
      {statLine("sleep", 52, {{14, "-1"}}), std::nullopt},
      {statLine("sleep", 52, {{15, "1.5"}}), std::nullopt},
      {"42 sleep S 1 2 3", std::nullopt},  // no parenthesis
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parseProcessStat(c.text);
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.want) << c.text;
  }
}

TEST(ParseUptime, FirstValue) {
  EXPECT_EQ(parseUptime("1000.50 1800.00\n"), 1000.5);
  EXPECT_EQ(parseUptime("12\n"), 12.0);
  for (const char* bad : {"", "\n", "x 1", "nan 1"}) EXPECT_FALSE(parseUptime(bad)) << bad;
}

TEST(ProcessCpuPercent, LifetimeAverage) {
  const double now = 1700000000.0;
  // Boot at now - 1000 s; started 500 s after boot, so 500 s alive.
  const ProcessTimes twoCpus{70000, 25000, 50000, 5000};  // 1000 s on CPU, block I/O waits included
  EXPECT_DOUBLE_EQ(*processCpuPercent(twoCpus, 1000, now), 200.0);
  // Boot time is whole seconds: 999.75 s of uptime put it at now - 1000 s
  // (now - 999.75 cut to a whole second), so 5 CPU seconds are 0.5 %.
  EXPECT_DOUBLE_EQ(*processCpuPercent({500, 0, 0, 0}, 999.75, now), 0.5);
  // Started this very second, or "after" now: 0.
  EXPECT_EQ(processCpuPercent({100, 0, 100000, 0}, 1000, now), 0.0);
  EXPECT_EQ(processCpuPercent({100, 0, 200000, 0}, 1000, now), 0.0);
  // Figures no clock can place.
  EXPECT_EQ(processCpuPercent({1, 1, 1, 1}, 1e300, now), std::nullopt);
  EXPECT_EQ(processCpuPercent({1, 1, 1, 1}, -1e300, now), std::nullopt);
  EXPECT_EQ(processCpuPercent({1, 1, UINT64_MAX, 1}, 1000, now), 0.0);
  auto huge = processCpuPercent({UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX}, 1000, now);
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isfinite(*huge));
}

TEST(ParseStatmResident, SixNumbersSplitAtSingleSpaces) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"2000 512 300 10 0 400 0\n", 512},           {"2000 512 300 10 0 400", 512},
      {"2000  512 300 10 0 400 0\n", std::nullopt},  // two spaces make an empty field
      {"2000 512 300 10 0\n", std::nullopt},        {"2000 512 300 10 0 x 0\n", std::nullopt},
      {"2000 -512 300 10 0 400 0\n", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto got = parseStatmResident(text);
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, want) << text;
  }
}

TEST(FirstArgumentName, LastPathElementOfTheFirstArgument) {
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {std::string("/usr/sbin/nginx\0-g\0daemon off;\0", 30), "nginx"},
      {std::string("nginx: worker process\0\0\0", 24), "nginx: worker process"},
      {"/opt/app/", "app"},
      {std::string("\0\0", 2), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [cmdline, want] : cases) EXPECT_EQ(firstArgumentName(cmdline), want) << cmdline;
}

TEST(StatusEffectiveUid, TheSecondValueOfTheUidLine) {
  EXPECT_EQ(statusEffectiveUid("Name:\tnginx\nUid:\t0\t33\t33\t33\nGid:\t0\t0\t0\t0\n"), 33u);
  EXPECT_EQ(statusEffectiveUid("Uid:\t4294967295\t4294967295\t0\t0\n"), 4294967295u);
  for (const char* text : {"Name:\tx\n", "Uid:\t7\n", "Uid:\t7\tx\t7\t7\n", "Uid:\t0\t4294967296\t0\t0\n", ""}) {
    EXPECT_EQ(statusEffectiveUid(text), std::nullopt) << text;
  }
}

TEST(ProcessTable, NameRulesOnAFixtureTree) {
  ProcessTable table(kNative);
  const std::pair<std::int32_t, std::optional<std::string>> cases[] = {
      {200, "nginx"},
      {300, "verdanth-worker-pool"},  // cut comm, the program's file name holds the rest
      {301, "verdanth-worker"},       // the first argument was rewritten
      {302, "shorty"},                // no comm: status
      {303, "spaced"},                // empty comm; status's name without its blanks
      {304, std::nullopt},            // cut comm and no status
      {305, std::nullopt},            // cut name and no cmdline
      {306, "sh"},                    // a short comm, whatever the rest says
      {999, std::nullopt},
  };
  for (const auto& [pid, want] : cases) EXPECT_EQ(table.name(pid), want) << pid;
}

TEST(ProcessTable, CpuAndMemoryOfAFixtureProcess) {
  ProcessTable table(kNative);
  // uptime 1000 s; pid 200 started 500 s after boot and used 1000 CPU seconds.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  EXPECT_DOUBLE_EQ(table.cpuPercent(200, now).value_or(-1), 200.0);
  EXPECT_EQ(table.residentBytes(200), 512u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
  EXPECT_TRUE(table.cpuPercent(300, now));              // no field 42
  EXPECT_EQ(table.residentBytes(300), std::nullopt);    // no statm
  EXPECT_EQ(table.cpuPercent(301, now), std::nullopt);  // no stat

  TempDir noUptime;
  testsupport::copyTree(kNative + "/200", noUptime.path() + "/200");
  EXPECT_EQ(ProcessTable(noUptime.path()).cpuPercent(200, now), std::nullopt);
}

TEST(ProcessTable, LongArgumentListsAreReadNoFurtherThanNeeded) {
  TempDir root;
  fs::create_directories(root.path() + "/7");
  root.write("7/status", "Name:\tverdanth-worker\n");
  root.write("7/cmdline", "/bin/verdanth-worker-pool" + std::string(1, '\0') + std::string(3 << 20, 'a'));
  EXPECT_EQ(ProcessTable(root.path()).name(7), "verdanth-worker-pool");
  // A first argument that does not end within what is read is not guessed at.
  root.write("7/cmdline", std::string(3 << 20, 'a'));
  EXPECT_EQ(ProcessTable(root.path()).name(7), std::nullopt);
}

TEST(IsMountPoint, TellsMountedFromPlainDirectories) {
  EXPECT_TRUE(isMountPoint("/proc"));
  EXPECT_TRUE(isMountPoint("/"));
  TempDir plain;
  EXPECT_FALSE(isMountPoint(plain.path()));
  EXPECT_FALSE(isMountPoint(plain.path() + "/absent"));
  testsupport::TmpfsMount tmpfs;
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  EXPECT_TRUE(isMountPoint(tmpfs.path()));
  EXPECT_FALSE(isMountPoint(tmpfs.path() + "/.."));
  // A directory bound onto itself stays on the same device as its parent.
  ASSERT_EQ(::mount(plain.path().c_str(), plain.path().c_str(), nullptr, MS_BIND, nullptr), 0) << errno;
  EXPECT_TRUE(isMountPoint(plain.path()));
  ::umount2(plain.path().c_str(), MNT_DETACH);
}

TEST(ProcessTable, ExistenceUnderACopiedTreeAsksTheRunningSystem) {
  TempDir root;
  const std::int32_t self = ::getpid();
  fs::create_directories(root.path() + "/2147483000");  // beyond any pid the kernel hands out
  ProcessTable table(root.path());
  EXPECT_TRUE(table.exists(self));  // no directory, but running
  EXPECT_TRUE(table.exists(1));
  EXPECT_FALSE(table.exists(2147483000));
  EXPECT_FALSE(table.exists(0));
  EXPECT_FALSE(table.exists(-1));
}

TEST(ProcessTable, ExistenceUnderAMountedTreeReadsTheTree) {
  testsupport::TmpfsMount tmpfs;
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  fs::create_directories(tmpfs.path() + "/2147483000");
  ProcessTable table(tmpfs.path());
  EXPECT_TRUE(table.exists(2147483000));
  EXPECT_FALSE(table.exists(::getpid()));
  EXPECT_FALSE(table.exists(0));
  EXPECT_TRUE(ProcessTable("/proc").exists(::getpid()));
}

TEST(ListPids, NumericEntriesAscending) {
  TempDir root;
  for (const char* name : {"300", "net", "20", "self", "4294967296", "-7", "1"}) {
    fs::create_directories(root.path() + "/" + name);
  }
  EXPECT_EQ(listPids(root.path()), (std::vector<std::int32_t>{-7, 1, 20, 300}));
  EXPECT_FALSE(listPids(root.path() + "/absent"));
}

// (pid, inode) as the walk hands them over.
using Owners = std::vector<std::pair<std::int32_t, std::string>>;

Owners socketDescriptors(const std::string& root) {
  Owners seen;
  auto walked = forEachSocketDescriptor(root, [&](std::int32_t pid, std::string_view inode) {
    seen.emplace_back(pid, std::string(inode));
    return true;
  });
  EXPECT_TRUE(walked) << walked.error().message;
  return seen;
}

// The pids of the tree's process directories in the order the tree lists them.
std::vector<std::int32_t> listingOrder(const std::string& root) {
  std::vector<std::int32_t> order;
  EXPECT_TRUE(forEachEntry(root, [&](std::string_view name) {
    if (name == "200" || name == "300") order.push_back(std::stoi(std::string(name)));
  }));
  return order;
}

TEST(ForEachSocketDescriptor, SocketLinksOfEveryProcessInListingOrder) {
  TempDir root;
  testsupport::copyTree(kNative, root.path());
  Owners seen = socketDescriptors(root.path());
  // Processes come in the order the tree lists them, each with all of its
  // sockets; other links and processes without sockets give nothing.
  std::vector<std::int32_t> pids;
  for (const auto& [pid, inode] : seen) {
    if (pids.empty() || pids.back() != pid) pids.push_back(pid);
  }
  EXPECT_EQ(pids, listingOrder(root.path()));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (Owners{{200, "1001"},
                          {200, "1002"},
                          {200, "1004"},
                          {200, "1006"},
                          {200, "1011"},
                          {200, "1012"},
                          {300, "1001"},
                          {300, "1005"},
                          {300, "1007"},
                          {300, "1008"},
                          {300, "1010"},
                          {300, "1013"}}));
}

TEST(ForEachSocketDescriptor, PassesOverWhatCannotBeRead) {
  TempDir root;
  fs::create_directories(root.path() + "/10/fd");
  fs::create_symlink("socket:[77]", root.path() + "/10/fd/3");
  fs::create_symlink("socket:[78", root.path() + "/10/fd/4");  // cut short
  fs::create_symlink("/tmp/socket:[79]", root.path() + "/10/fd/5");
  root.write("10/fd/6", "socket:[80]");  // a file, not a link
  fs::create_directories(root.path() + "/11");
  root.write("11/fd", "");                      // fd is a file
  fs::create_directories(root.path() + "/12");  // no fd at all
  fs::create_directories(root.path() + "/self/fd");
  fs::create_symlink("socket:[81]", root.path() + "/self/fd/0");  // not a process id
  EXPECT_EQ(socketDescriptors(root.path()), (Owners{{10, "77"}}));

  int calls = 0;
  fs::create_symlink("socket:[82]", root.path() + "/10/fd/7");
  EXPECT_TRUE(forEachSocketDescriptor(root.path(), [&](std::int32_t, std::string_view) { return ++calls < 1; }));
  EXPECT_EQ(calls, 1);

  auto absent = forEachSocketDescriptor(root.path() + "/absent", [](std::int32_t, std::string_view) { return true; });
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, ENOENT);
}

TEST(ForEachSocketDescriptor, TheLiveSystemShowsOurOwnSockets) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fds[0], &st), 0);
  const std::string inode = std::to_string(st.st_ino);
  bool found = false;
  ASSERT_TRUE(forEachSocketDescriptor("/proc", [&](std::int32_t pid, std::string_view seen) {
    found = pid == ::getpid() && seen == inode;
    return !found;
  }));
  EXPECT_TRUE(found);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(HoldsSocket, ProvesOnlyWhatTheDescriptorsShow) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fds[0], &st), 0);
  EXPECT_EQ(holdsSocket("/proc", ::getpid(), std::to_string(st.st_ino)), true);
  EXPECT_EQ(holdsSocket("/proc", ::getpid(), std::to_string(st.st_ino) + "0"), false);
  auto gone = holdsSocket("/proc", 2147483000, "1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ENOENT);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace verdanth::platform
