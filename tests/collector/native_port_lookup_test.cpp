#include "internal/collector/native_port_lookup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/collector/port_owner_netlink.h"
#include "internal/collector/runtime_native.h"
#include "internal/platform/proc/cgroup.h"
#include "tests/support/test_checks.h"
#include "tests/support/test_processes.h"

namespace verdanth::collector {
namespace {

using testsupport::ChildProcess;

TEST(ParseNativePortLookup, KnowsTwoWordsAndNoOther) {
  EXPECT_EQ(parseNativePortLookup(""), NativePortLookup::Procfs);
  EXPECT_EQ(parseNativePortLookup("procfs"), NativePortLookup::Procfs);
  EXPECT_EQ(parseNativePortLookup("netlink"), NativePortLookup::Netlink);
  for (const char* word : {"Netlink", "netlink ", "sock_diag", "0"}) {
    EXPECT_EQ(parseNativePortLookup(word), std::nullopt) << word;
  }
}

TEST(ChoosePortLookup, NetlinkOnlyUnderTheAgentsOwnProc) {
  PortLookupChoice procfs = choosePortLookup(NativePortLookup::Procfs, "/host/proc");
  EXPECT_EQ(procfs.lookup, NativePortLookup::Procfs);
  EXPECT_EQ(procfs.refusal, "");

  PortLookupChoice elsewhere = choosePortLookup(NativePortLookup::Netlink, "/host/proc");
  EXPECT_EQ(elsewhere.lookup, NativePortLookup::Procfs);
  EXPECT_EQ(elsewhere.refusal, "HOST_PROC /host/proc이(가) 에이전트 자신의 /proc이 아님");

  PortLookupChoice own = choosePortLookup(NativePortLookup::Netlink, "/proc");
  if (own.lookup != NativePortLookup::Netlink) GTEST_SKIP() << "this host refuses: " << own.refusal;
  EXPECT_EQ(own.refusal, "");
}

// A socket of the family and type bound to the address (port 0: one the
// kernel picks), listening when it is TCP; -1 when the host cannot make it
// (no IPv6).
int boundSocket(int family, int type, const char* address, int port, bool reusePort = false) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  if (reusePort) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address, &in->sin_addr);
    length = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET6, address, &in6->sin6_addr);
    length = sizeof *in6;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 16) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int portOf(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);  // the same place in both families
}

// Processes holding sockets on one port; port 0 when the host could not
// make them.
struct Scene {
  std::vector<ChildProcess> holders;
  int port = 0;
};

Scene heldBy(int fd) {
  if (fd < 0) return {};
  Scene scene;
  scene.port = portOf(fd);
  scene.holders.push_back(testsupport::holdInChild(fd));
  return scene;
}

Scene listener(int family, const char* address) { return heldBy(boundSocket(family, SOCK_STREAM, address, 0)); }

// Two processes, each with its own listening socket on the one port.
Scene reusedPort() {
  Scene scene = heldBy(boundSocket(AF_INET, SOCK_STREAM, "127.0.0.1", 0, true));
  Scene second = heldBy(boundSocket(AF_INET, SOCK_STREAM, "127.0.0.1", scene.port, true));
  if (second.port == 0) return {};
  scene.holders.push_back(std::move(second.holders.front()));
  return scene;
}

// One listening socket held by a parent and its forked worker.
Scene sharedListener() {
  testsupport::SharedListener shared = testsupport::startSharedListener();
  Scene scene;
  scene.port = shared.port;
  scene.holders.push_back(std::move(shared.parent));
  scene.holders.push_back(std::move(shared.worker));
  return scene;
}

// A port left with one connection in TIME_WAIT and nothing else: the side
// that closes first keeps the port in TIME_WAIT.
Scene timeWaitOnly() {
  const int server = boundSocket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
  Scene scene;
  scene.port = portOf(server);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(scene.port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return {};
  const int accepted = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(accepted);
  ::close(server);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the server side's FIN is answered
  ::close(client);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return scene;
}

std::int32_t findWith(NativePortLookup lookup, int port) {
  testsupport::TestChecks checks;
  checks.context.nativePortLookup = lookup;
  config::ServiceConfig service;
  service.Runtime = "native";
  service.Port = port;
  return findPID(service, checks.context);
}

// Run as root, which reads every process's descriptors: the netlink lookup
// then proves each owner as the procfs search does and must agree with it.
TEST(NetlinkPortLookup, FindsWhatTheProcfsSearchFinds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read every process's descriptors";
  struct Case {
    const char* name;
    std::function<Scene()> make;
    bool found;
  };
  const Case cases[] = {
      {"IPv4", [] { return listener(AF_INET, "127.0.0.1"); }, true},
      {"IPv6", [] { return listener(AF_INET6, "::1"); }, true},
      {"IPv4 and IPv6 on ::", [] { return listener(AF_INET6, "::"); }, true},
      {"v4-mapped address", [] { return listener(AF_INET6, "::ffff:127.0.0.1"); }, true},
      {"UDP", [] { return heldBy(boundSocket(AF_INET, SOCK_DGRAM, "127.0.0.1", 0)); }, true},
      {"UDP over IPv6", [] { return heldBy(boundSocket(AF_INET6, SOCK_DGRAM, "::1", 0)); }, true},
      {"two processes on one port", reusedPort, true},
      {"one socket, parent and worker", sharedListener, true},
      {"TIME_WAIT only", timeWaitOnly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene = c.make();
    if (scene.port == 0) {
      std::printf("skipped %s: the host cannot make it\n", c.name);
      continue;
    }
    const std::int32_t byProcfs = findWith(NativePortLookup::Procfs, scene.port);
    platform::ProcessTable processes("/proc");
    const std::optional<std::int32_t> byNetlink =
        findPortOwnerByNetlink(processes, "/proc", static_cast<std::uint32_t>(scene.port));
    EXPECT_EQ(byNetlink, byProcfs);  // found by netlink itself, not by falling back
    EXPECT_EQ(findWith(NativePortLookup::Netlink, scene.port), byProcfs);
    EXPECT_EQ(byProcfs != 0, c.found);
    if (c.found) {
      EXPECT_TRUE(std::ranges::any_of(scene.holders, [&](const ChildProcess& h) { return h.pid() == byProcfs; }));
    }
  }
}

// A control group of the test's own, removed once its processes are gone.
class TestCgroup {
 public:
  explicit TestCgroup(std::string path) : path_(std::move(path)) { made_ = ::mkdir(path_.c_str(), 0755) == 0; }
  TestCgroup(const TestCgroup&) = delete;
  TestCgroup& operator=(const TestCgroup&) = delete;
  ~TestCgroup() {
    // A reaped process leaves its group a moment later.
    for (int attempt = 0; made_ && attempt < 200 && ::rmdir(path_.c_str()) != 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  [[nodiscard]] bool made() const { return made_; }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool made_ = false;
};

constexpr uid_t kServiceUid = 64101;
constexpr uid_t kAgentUid = 64102;

// Become uid with no capability left, as the package's unit runs the agent
// (no capabilities, none in the bounding set, no new privileges); false if
// any remains.
bool becomeWithoutCapabilities(uid_t uid) {
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) return false;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  std::ifstream status("/proc/self/status");
  std::string line;
  int zero = 0;
  while (std::getline(status, line)) {
    for (const char* key : {"CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:"}) {
      if (line.starts_with(key) && line.find_first_not_of("0\t ", std::string(key).size()) == std::string::npos) ++zero;
    }
  }
  return zero == 5;
}

// Reads one value of T from fd within five seconds.
template <typename T>
std::optional<T> readFrom(int fd) {
  T value{};
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 5000) != 1 || ::read(fd, &value, sizeof value) != sizeof value) return std::nullopt;
  return value;
}

// A listener started as kServiceUid inside group, so that its socket is
// made in that group; its port, or 0.
int startServiceIn(const TestCgroup& group, ChildProcess& process) {
  int news[2];
  if (::pipe2(news, O_CLOEXEC) != 0) return 0;
  const pid_t pid = testsupport::forkTied();
  if (pid == 0) {
    int port = 0;
    std::ofstream(group.path() + "/cgroup.procs") << "0\n";
    if (::setgroups(0, nullptr) == 0 && ::setresgid(kServiceUid, kServiceUid, kServiceUid) == 0 &&
        ::setresuid(kServiceUid, kServiceUid, kServiceUid) == 0) {
      const int fd = boundSocket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
      if (fd >= 0) port = portOf(fd);
    }
    (void)!::write(news[1], &port, sizeof port);
    for (;;) ::pause();
  }
  ::close(news[1]);
  process = ChildProcess(pid);
  const int port = readFrom<int>(news[0]).value_or(0);
  ::close(news[0]);
  return port;
}

struct Answer {
  bool withoutCapabilities = false;
  bool netlinkChosen = false;
  std::int32_t byNetlink = -1;
  std::int32_t byProcfs = -1;
};

// The lookups as kAgentUid without any capability.
std::optional<Answer> lookUpAsAnotherUser(int port) {
  int news[2];
  if (::pipe2(news, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = testsupport::forkTied();
  if (pid == 0) {
    Answer answer;
    answer.withoutCapabilities = becomeWithoutCapabilities(kAgentUid);
    answer.netlinkChosen = choosePortLookup(NativePortLookup::Netlink, "/proc").lookup == NativePortLookup::Netlink;
    answer.byNetlink = findWith(NativePortLookup::Netlink, port);
    answer.byProcfs = findWith(NativePortLookup::Procfs, port);
    (void)!::write(news[1], &answer, sizeof answer);
    ::_exit(0);
  }
  ::close(news[1]);
  ChildProcess lookup(pid);
  auto answer = readFrom<Answer>(news[0]);
  ::close(news[0]);
  return answer;
}

TEST(NetlinkPortLookup, FindsAnotherUsersServiceWithoutAnyCapability) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a service and an agent as two other users";
  auto hierarchy = platform::unifiedCgroupRoot(std::string(kSysfsCgroup));
  if (!hierarchy) GTEST_SKIP() << "no cgroup v2 hierarchy under " << kSysfsCgroup;
  TestCgroup group(*hierarchy + "/verdanth-test-" + std::to_string(::getpid()));
  if (!group.made()) GTEST_SKIP() << "cannot make a control group under " << *hierarchy;
  ChildProcess service;
  const int port = startServiceIn(group, service);
  ASSERT_NE(port, 0) << "the service did not start";

  auto answer = lookUpAsAnotherUser(port);
  ASSERT_TRUE(answer) << "the lookup did not answer";
  ASSERT_TRUE(answer->withoutCapabilities);
  EXPECT_TRUE(answer->netlinkChosen);
  EXPECT_EQ(answer->byNetlink, service.pid());
  EXPECT_EQ(answer->byProcfs, 0);  // the service's descriptors are closed to that user
}

}  // namespace
}  // namespace verdanth::collector
