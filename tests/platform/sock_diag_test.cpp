#include "internal/platform/proc/sock_diag.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "internal/platform/proc/cgroup.h"

namespace verdanth::platform {
namespace {

// A socket of the test process on 127.0.0.1 or ::1 and a port the kernel
// picks; listening when it is TCP and `listen` is set.
struct OwnSocket {
  OwnSocket(int family, int type, bool listen) : fd(::socket(family, type | SOCK_CLOEXEC, 0)) {
    sockaddr_in6 in6{};
    sockaddr_in in{};
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto* address = family == AF_INET6 ? reinterpret_cast<sockaddr*>(&in6) : reinterpret_cast<sockaddr*>(&in);
    socklen_t length = family == AF_INET6 ? sizeof in6 : sizeof in;
    if (fd < 0 || ::bind(fd, address, length) != 0 || (listen && ::listen(fd, 4) != 0) ||
        ::getsockname(fd, address, &length) != 0) {
      return;
    }
    port = ntohs(family == AF_INET6 ? in6.sin6_port : in.sin_port);
    struct stat st {};
    ::fstat(fd, &st);
    inode = st.st_ino;
  }
  OwnSocket(const OwnSocket&) = delete;
  OwnSocket& operator=(const OwnSocket&) = delete;
  ~OwnSocket() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
  std::uint16_t port = 0;
  std::uint64_t inode = 0;
};

// The test's own group, whose directory's inode is the id the kernel
// gives; 0 without a cgroup v2 hierarchy.
std::uint64_t ownCgroupId() {
  auto hierarchy = unifiedCgroupRoot("/sys/fs/cgroup");
  if (!hierarchy) return 0;
  std::ifstream self("/proc/self/cgroup");
  std::string line;
  std::string group;
  while (std::getline(self, line)) {
    if (line.starts_with("0::")) group = line.substr(3);
  }
  struct stat st {};
  return ::stat((*hierarchy + (group == "/" ? "" : group)).c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(SockDiag, TheSocketsOnAPortOfTheAskedKindAndFamily) {
  auto diag = SockDiag::open();
  if (!diag) GTEST_SKIP() << "the kernel refuses: " << diag.error().message;
  OwnSocket listening(AF_INET, SOCK_STREAM, true);
  OwnSocket bound(AF_INET, SOCK_STREAM, false);  // bound, never listening
  OwnSocket udp(AF_INET, SOCK_DGRAM, false);
  OwnSocket listening6(AF_INET6, SOCK_STREAM, true);
  ASSERT_NE(listening.port, 0);
  const DiagSocket want{.inode = listening.inode, .uid = ::geteuid(), .cgroupId = ownCgroupId()};
  const auto deadline = Deadline::after(std::chrono::seconds(1));
  struct Case {
    DiagKind kind;
    DiagFamily family;
    std::uint16_t port;
    std::vector<std::uint64_t> inodes;
  };
  std::vector<Case> cases = {
      {DiagKind::TcpListening, DiagFamily::IPv4, listening.port, {listening.inode}},
      {DiagKind::TcpListening, DiagFamily::IPv6, listening.port, {}},
      {DiagKind::Udp, DiagFamily::IPv4, listening.port, {}},
      {DiagKind::TcpListening, DiagFamily::IPv4, bound.port, {}},
      {DiagKind::Udp, DiagFamily::IPv4, udp.port, {udp.inode}},
      {DiagKind::TcpListening, DiagFamily::IPv4, 0, {}},
  };
  if (listening6.port != 0) {
    cases.push_back({DiagKind::TcpListening, DiagFamily::IPv6, listening6.port, {listening6.inode}});
    cases.push_back({DiagKind::TcpListening, DiagFamily::IPv4, listening6.port, {}});
  }
  for (const Case& c : cases) {
    auto got = diag->socketsOnPort(c.kind, c.family, c.port, deadline);
    ASSERT_TRUE(got) << got.error().message;
    std::vector<std::uint64_t> inodes;
    for (const DiagSocket& socket : *got) inodes.push_back(socket.inode);
    EXPECT_EQ(inodes, c.inodes) << c.port;
  }
  auto got = diag->socketsOnPort(DiagKind::TcpListening, DiagFamily::IPv4, listening.port, deadline);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  DiagSocket socket = got->front();
  if (want.cgroupId == 0) socket.cgroupId = 0;  // no cgroup v2 hierarchy to compare with
  EXPECT_EQ(socket, want);
}

}  // namespace
}  // namespace verdanth::platform
