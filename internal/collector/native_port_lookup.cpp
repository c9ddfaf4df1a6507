/*
 * Decides at start-up whether port owners are looked up through netlink or procfs. The word from
 * the settings is parsed first, then choosePortLookup tests a netlink request against the proc
 * root, the network namespace, the cgroup hierarchy and a trial of the socket diagnostics. The
 * first test that fails supplies the refusal text and turns the choice to Procfs.
 */
#include "internal/collector/native_port_lookup.h"

#include <unistd.h>

#include <vector>

#include "internal/collector/check.h"
#include "internal/collector/port_owner_netlink.h"
#include "internal/platform/proc/cgroup.h"
#include "internal/platform/proc/sock_diag.h"

namespace verdanth::collector {
namespace {

// The link text of a namespace ("net:[4026531840]"); none when it cannot be
// read.
std::optional<std::string> namespaceOf(const std::string& link) {
  char target[256];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  // readlink cuts a long target without an error, so a full buffer counts as unreadable.
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(n));
}

std::optional<std::string> otherNetworkNamespace() {
  auto own = namespaceOf("/proc/self/ns/net");
  auto host = namespaceOf("/proc/1/ns/net");
  // An unreadable link on either side counts as no difference and does not rule netlink out.
  if (!own || !host || *own == *host) return std::nullopt;
  return "호스트와 다른 네트워크 네임스페이스 (" + *own + ", 호스트 " + *host + ")";
}

// The requests every lookup makes, for listeners on a port no one listens
// on: refused, the kernel lacks a diagnostics module or a sandbox forbids
// netlink.
std::optional<std::string> diagnosticsRefused() {
  auto diag = platform::SockDiag::open();
  if (!diag) return "소켓 진단 불가: " + diag.error().message;
  for (platform::DiagKind kind : {platform::DiagKind::TcpListening, platform::DiagKind::Udp}) {
    // Only an error refuses netlink; an empty answer is a success. Each request has its own
    // deadline.
    auto asked =
        diag->socketsOnPort(kind, platform::DiagFamily::IPv4, 0, platform::Deadline::after(kNetlinkAnswerLimit));
    if (!asked) return "소켓 진단 불가: " + asked.error().message;
  }
  return std::nullopt;
}

std::optional<std::string> netlinkRefusal(const std::string& procRoot) {
  // Compared as text, so another spelling of the same directory is refused too.
  if (procRoot != kDefaultProcRoot) return "HOST_PROC " + procRoot + "이(가) 에이전트 자신의 /proc이 아님";
  if (auto other = otherNetworkNamespace()) return other;
  if (!platform::unifiedCgroupRoot(std::string(kSysfsCgroup))) {
    return "cgroup v2 계층 없음 (" + std::string(kSysfsCgroup) + ")";
  }
  return diagnosticsRefused();
}

}  // namespace

std::optional<NativePortLookup> parseNativePortLookup(std::string_view word) {
  if (word.empty() || word == "procfs") return NativePortLookup::Procfs;
  if (word == "netlink") return NativePortLookup::Netlink;
  return std::nullopt;
}

PortLookupChoice choosePortLookup(NativePortLookup requested, const std::string& procRoot) {
  if (requested != NativePortLookup::Netlink) return {requested, {}};
  // A Procfs request returns above, so these tests run only for netlink.
  if (auto refusal = netlinkRefusal(procRoot)) return {NativePortLookup::Procfs, std::move(*refusal)};
  return {NativePortLookup::Netlink, {}};
}

}  // namespace verdanth::collector
