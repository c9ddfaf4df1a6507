/*
 * Walks from a port number to a process id: socket diagnostics give the sockets on the port, a
 * socket's control group gives candidate pids, and a descriptor or user test picks one.
 * findPortOwnerByNetlink runs the queries one after another and hands each socket to ownerInGroup,
 * stopping at the first owner found.
 */
#include "internal/collector/port_owner_netlink.h"

#include <vector>

#include "internal/platform/proc/cgroup.h"
#include "internal/platform/proc/sock_diag.h"

namespace verdanth::collector {
namespace {

using platform::DiagFamily;
using platform::DiagKind;
using platform::DiagSocket;

struct Query {
  DiagKind kind;
  DiagFamily family;
};

// In the order in which the procfs search reads net/tcp, tcp6, udp, udp6.
constexpr Query kQueries[] = {
    {DiagKind::TcpListening, DiagFamily::IPv4},
    {DiagKind::TcpListening, DiagFamily::IPv6},
    {DiagKind::Udp, DiagFamily::IPv4},
    {DiagKind::Udp, DiagFamily::IPv6},
};

// The id of the root group: that of the first directory a cgroup file
// system makes.
constexpr std::uint64_t kRootCgroupId = 1;

std::optional<std::int32_t> ownerInGroup(platform::ProcessTable& processes, const std::string& procRoot,
                                         const std::string& cgroupRoot, const DiagSocket& socket) {
  if (socket.cgroupId == 0) return std::nullopt;
  auto group = platform::findCgroupDir(cgroupRoot, socket.cgroupId);
  if (!group) return std::nullopt;
  auto pids = platform::cgroupProcs(*group);
  if (!pids) return std::nullopt;
  const bool byUser = socket.cgroupId != kRootCgroupId;
  const std::string inode = std::to_string(socket.inode);
  for (std::int32_t pid : *pids) {
    auto holds = platform::holdsSocket(procRoot, pid, inode);
    // The user test is reached only when holdsSocket gives no answer: a process whose descriptors
    // were read and lack the inode is passed over even if it runs as the socket's user.
    if (holds ? *holds : byUser && processes.effectiveUid(pid) == socket.uid) return pid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int32_t> findPortOwnerByNetlink(platform::ProcessTable& processes, const std::string& procRoot,
                                                   std::uint32_t port) {
  // Checked before the cast below, where 65616 would wrap to 80 and yield that port's owner.
  if (port > 0xFFFF) return 0;
  auto cgroupRoot = platform::unifiedCgroupRoot(std::string(kSysfsCgroup));
  auto diag = platform::SockDiag::open();
  if (!cgroupRoot || !diag) return std::nullopt;
  // Set once outside the loop, so the four queries share 1000 ms.
  const auto deadline = platform::Deadline::after(kNetlinkAnswerLimit);
  bool anySocket = false;
  for (const Query& query : kQueries) {
    auto sockets = diag->socketsOnPort(query.kind, query.family, static_cast<std::uint16_t>(port), deadline);
    // 0 may be returned only after all four queries have answered, so one failure ends the lookup
    // without a verdict.
    if (!sockets) return std::nullopt;
    for (const DiagSocket& socket : *sockets) {
      anySocket = true;
      if (auto owner = ownerInGroup(processes, procRoot, *cgroupRoot, socket)) return owner;
    }
  }
  if (anySocket) return std::nullopt;
  return 0;
}

}  // namespace verdanth::collector
