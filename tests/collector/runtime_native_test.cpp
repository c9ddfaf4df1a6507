#include "internal/collector/runtime_native.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "internal/collector/services.h"
#include "internal/platform/os/dir.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_checks.h"
#include "tests/support/test_processes.h"

namespace verdanth::collector {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::TestChecks;

const std::string kNative = VERDANTH_FIXTURES "/proc-native";
const std::string kSleep = "/bin/sleep";
constexpr std::int32_t kNeverRunning = 2147483000;  // beyond any pid the kernel hands out

config::ServiceConfig nativeService(std::int64_t port, std::string process) {
  config::ServiceConfig service;
  service.Type = "http";
  service.Name = "svc";
  service.Runtime = "native";
  service.Port = port;
  service.Process = std::move(process);
  return service;
}

std::int32_t find(const std::string& root, std::int64_t port, const std::string& process) {
  TestChecks checks;
  checks.context.procRoot = root;
  return findPID(nativeService(port, process), checks.context);
}

// Of the given pids, the one the proc root lists first.
std::int32_t listedFirst(const std::string& root, const std::vector<std::int32_t>& pids) {
  std::int32_t first = 0;
  EXPECT_TRUE(platform::forEachEntry(root, [&](std::string_view name) {
    for (std::int32_t pid : pids) {
      if (first == 0 && name == std::to_string(pid)) first = pid;
    }
  }));
  return first;
}

// The fixture host on a tmpfs: a mount point, as a real proc root is, so its
// process directories stand for running processes.
class MountedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmpfs_.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    testsupport::copyTree(kNative, root());
  }
  [[nodiscard]] const std::string& root() const { return tmpfs_.path(); }

 private:
  testsupport::TmpfsMount tmpfs_;
};

TEST_F(MountedFixture, PortFirstThenName) {
  struct Case {
    std::int64_t port;
    const char* process;
    std::int32_t want;
  };
  const Case cases[] = {
      {8084, "shorty", 200},  // the listener, not the process named
      {8081, "shorty", 302},  // only a connection and a TIME_WAIT on the port
      {8082, "", 0},          // the owned listener repeats an unowned one and drops out
      {8082, "nginx", 200},
      {8083, "", 300},                            // a state the table does not know still serves
      {8085, "", 300},                            // tcp's socket has no owner; tcp6's has
      {8086, "", 300},                            // two sockets on the port: the first listed decides,
      {8087, "", 200},                            // whichever owner the walk meets first
      {5353, "", 300},                            // any UDP socket
      {8084 + (std::int64_t{1} << 32), "", 200},  // compared as unsigned 32-bit values
      {8084 + 65536, "", 0},
      {-8084, "shorty", 302},
      {0, "", 0},
      {0, "verdanth-worker-pool", 300},  // cut comm, found by the program's file name
      {0, "verdanth-worker", 301},       // the lowest pid named exactly that; 300 is the longer name
      {0, "sh", 306},
      {0, "Nginx", 0},
      {0, "nginx ", 0},
      {0, "verdanth-worke", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(find(root(), c.port, c.process), c.want) << c.port << " " << c.process;
}

TEST_F(MountedFixture, ASharedListenerGoesToTheOwnerListedFirst) {
  const std::int32_t first = listedFirst(root(), {200, 300});
  ASSERT_NE(first, 0);
  EXPECT_EQ(find(root(), 8080, ""), first);
}

TEST_F(MountedFixture, AnUnreadableSocketTableLeavesOnlyTheName) {
  // Whichever table it is: one that cannot be read fails the whole search,
  // even when an earlier table holds the answer.
  for (const std::string table : {"net/tcp", "net/udp6"}) {
    const std::string path = root() + "/" + table;
    if (fs::exists(path)) fs::rename(path, path + ".saved");
    fs::create_directory(path);
    EXPECT_EQ(find(root(), 8080, "shorty"), 302) << table;
    EXPECT_EQ(find(root(), 8084, "shorty"), 302) << table;
    EXPECT_EQ(find(root(), 8084, ""), 0) << table;
    fs::remove(path);
    if (fs::exists(path + ".saved")) fs::rename(path + ".saved", path);
    EXPECT_EQ(find(root(), 8084, ""), 200) << table;
  }
  fs::remove(root() + "/net/udp");  // missing, and not an IPv6 table
  EXPECT_EQ(find(root(), 8080, "shorty"), 302);
}

TEST_F(MountedFixture, AMissingIPv6TableIsSkipped) {
  fs::remove(root() + "/net/tcp6");
  EXPECT_EQ(find(root(), 5353, ""), 300);
  EXPECT_EQ(find(root(), 8084, "shorty"), 302);
}

TEST_F(MountedFixture, GarbledFilesNeverStopTheSearch) {
  const std::string garbage = "\x01\xff(( )) 0A:ZZ\n\n" + std::string(5000, 'x') + "\n";
  for (const char* file : {"net/tcp6", "300/status", "300/comm", "301/cmdline", "302/status", "uptime"}) {
    std::ofstream(root() + "/" + file, std::ios::binary | std::ios::trunc) << garbage;
  }
  std::ofstream(root() + "/net/udp", std::ios::app) << "   9: 00000000:14E9";  // cut mid-line
  EXPECT_EQ(find(root(), 8084, ""), 0);                                        // its table is garbage now
  EXPECT_EQ(find(root(), 5353, ""), 300);
  EXPECT_EQ(find(root(), 0, "shorty"), 0);
  EXPECT_EQ(find(root(), 0, "sh"), 306);
}

TEST_F(MountedFixture, TheProcessEntry) {
  TestChecks checks;
  checks.context.procRoot = root();
  checks.context.clock.wall = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));

  // uptime 1000 s; pid 200 started 500 s after boot and used 1000 CPU seconds.
  payload::MetricsMap nginx;
  nginx.set("pid", std::int64_t{200});
  nginx.set("cpu_pct", 200.0);
  nginx.set("mem_bytes", 512 * page);
  EXPECT_EQ(nativeProcStats(nativeService(8084, ""), checks.context), nginx);

  // No statm: no memory figure. 1.5 CPU seconds over 400 s: 0.375 %.
  payload::MetricsMap worker;
  worker.set("pid", std::int64_t{300});
  worker.set("cpu_pct", 0.4);
  EXPECT_EQ(nativeProcStats(nativeService(5353, ""), checks.context), worker);

  // No stat either.
  payload::MetricsMap rewritten;
  rewritten.set("pid", std::int64_t{301});
  EXPECT_EQ(nativeProcStats(nativeService(0, "verdanth-worker"), checks.context), rewritten);

  EXPECT_EQ(nativeProcStats(nativeService(0, ""), checks.context), std::nullopt);
  EXPECT_EQ(nativeProcStats(nativeService(9, "nobody"), checks.context), std::nullopt);
}

TEST_F(MountedFixture, OnlyTheNativeRuntimeAddsTheProcessAndItChangesNothingElse) {
  TestChecks checks;
  checks.context.procRoot = root();
  for (const char* runtime : {"native", "Native", "docker", "", "vm"}) {
    config::ServiceConfig service = nativeService(8084, "");
    service.Runtime = runtime;
    service.Container = "edge";
    payload::ServicePayload entry = CollectService(bindService(service), checks.context);
    EXPECT_EQ(entry.Status, "down") << runtime;  // an HTTP check without a URL
    EXPECT_EQ(entry.Image, "") << runtime;
    EXPECT_EQ(entry.Container, "edge") << runtime;
    ASSERT_NE(entry.Metrics.find("error"), nullptr) << runtime;
    const payload::MetricValue* process = entry.Metrics.find("process");
    EXPECT_EQ(process != nullptr, std::string(runtime) == "native") << runtime;
  }
}

// A copied tree is not a mount point: its directories say nothing about
// what runs, so the running system is asked.
TEST(FindPID, UnderACopiedTreeOnlyRunningProcessesCount) {
  TempDir root;
  testsupport::ChildProcess live = testsupport::startCopyOf(kSleep, root.path() + "/sleep", {"600"});
  const std::string livePid = std::to_string(live.pid());
  testsupport::copyTree(kNative + "/302", root.path() + "/" + livePid);
  testsupport::copyTree(kNative + "/306", root.path() + "/" + std::to_string(kNeverRunning));
  fs::create_directories(root.path() + "/net");
  std::ofstream(root.path() + "/net/tcp") << "header\n   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 "
                                             "00:00000000 00000000  1000        0 1001 1 0 100 0 0 10 0\n";
  std::ofstream(root.path() + "/net/udp") << "header\n";
  fs::create_directories(root.path() + std::string("/") + std::to_string(kNeverRunning) + "/fd");
  fs::create_symlink("socket:[1001]", root.path() + "/" + std::to_string(kNeverRunning) + "/fd/3");

  EXPECT_EQ(find(root.path(), 0, "shorty"), live.pid());
  EXPECT_EQ(find(root.path(), 0, "sh"), 0);
  // By port the owner is found all the same, but it cannot be opened.
  EXPECT_EQ(find(root.path(), 8080, ""), kNeverRunning);
  TestChecks checks;
  checks.context.procRoot = root.path();
  EXPECT_EQ(nativeProcStats(nativeService(8080, ""), checks.context), std::nullopt);
}

TEST(FindPID, LiveListenersByPort) {
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    testsupport::Listener listener = testsupport::startListener(type);
    // The port decides; the name is not consulted.
    EXPECT_EQ(find("/proc", listener.port, "sleep"), listener.process.pid()) << type;

    TestChecks checks;
    auto process = nativeProcStats(nativeService(listener.port, ""), checks.context);
    ASSERT_TRUE(process) << type;
    EXPECT_EQ(*process->find("pid"), payload::MetricValue(std::int64_t{listener.process.pid()}));
    ASSERT_NE(process->find("cpu_pct"), nullptr);
    ASSERT_NE(process->find("mem_bytes"), nullptr);
    EXPECT_GT(std::get<std::uint64_t>(process->find("mem_bytes")->get()), 0u);
  }
}

TEST(FindPID, ALiveForkedListenerGoesToTheProcessListedFirst) {
  testsupport::SharedListener shared = testsupport::startSharedListener();
  const std::int32_t first = listedFirst("/proc", {shared.parent.pid(), shared.worker.pid()});
  ASSERT_NE(first, 0);
  EXPECT_EQ(find("/proc", shared.port, ""), first);
}

TEST(FindPID, LiveProcessesByName) {
  TempDir dir;
  const std::string shortName = testsupport::uniqueProcessName("vsl-", 8);            // 12 bytes
  const std::string longName = testsupport::uniqueProcessName("verdanth-sleep-", 8);  // 23 bytes
  testsupport::ChildProcess shortOne = testsupport::startCopyOf(kSleep, dir.path() + "/" + shortName, {"600"});
  testsupport::ChildProcess longOne = testsupport::startCopyOf(kSleep, dir.path() + "/" + longName, {"600"});
  const int nothingThere = testsupport::unusedLoopbackPort();

  EXPECT_EQ(find("/proc", nothingThere, shortName), shortOne.pid());
  EXPECT_EQ(find("/proc", 0, longName), longOne.pid());
  EXPECT_EQ(find("/proc", 0, longName.substr(0, 15)), 0);
  EXPECT_EQ(find("/proc", 0, "VSL-" + shortName.substr(4)), 0);
  EXPECT_EQ(find("/proc", 0, shortName + " "), 0);
}

TEST(FindPID, ProcessesVanishingMidScanNeverDerailIt) {
  testsupport::Listener listener = testsupport::startListener(SOCK_STREAM);
  // A child that starts and reaps short-lived processes without pause.
  const pid_t self = ::getpid();
  pid_t churn = ::fork();
  ASSERT_GE(churn, 0);
  if (churn == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != self) ::_exit(1);
    for (;;) {
      pid_t brief = ::fork();
      if (brief == 0) ::_exit(0);
      ::waitpid(brief, nullptr, 0);
    }
  }
  testsupport::ChildProcess churner(churn);
  const std::string nobody = testsupport::uniqueProcessName("nobody-", 7);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(find("/proc", listener.port, nobody), listener.process.pid());
    EXPECT_EQ(find("/proc", 0, nobody), 0);
  }
}

}  // namespace
}  // namespace verdanth::collector
