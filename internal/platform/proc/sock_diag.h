#pragma once

// The kernel's socket diagnostics (inet_diag over NETLINK_SOCK_DIAG): the
// internet sockets bound to one local port, asked of the kernel. Reading
// net/tcp instead makes the kernel print its whole tables as text; here it
// filters by port itself and answers with the few sockets found, each with
// its inode, its owner's user id and its control group, all without any
// capability. It answers about the asking process's network namespace.

#include <cstdint>
#include <vector>

#include "internal/platform/net/deadline.h"
#include "internal/platform/os/error.h"
#include "internal/platform/os/file.h"

namespace verdanth::platform {

enum class DiagKind {
  TcpListening,  // TCP sockets in LISTEN only
  Udp,           // UDP sockets in any state
};

enum class DiagFamily { IPv4, IPv6 };

// One socket as the kernel describes it.
struct DiagSocket {
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;       // the user that made it
  std::uint64_t cgroupId = 0;  // the unified hierarchy's group that made it; 0 when the kernel did not say
  bool operator==(const DiagSocket&) const = default;
};

// Threads: one netlink socket, one exchange at a time; it belongs to the
// lookup that opened it and is used by one thread.
class SockDiag {
 public:
  // The netlink socket; fails where the kernel or a sandbox refuses it
  // (systemd's RestrictAddressFamilies without AF_NETLINK, say).
  static Result<SockDiag> open();

  // The sockets of the kind and family bound to the local port, in the
  // kernel's order (that of net/tcp and the like), every wait bounded by
  // the deadline. More than kMaxSockets on one port fails.
  Result<std::vector<DiagSocket>> socketsOnPort(DiagKind kind, DiagFamily family, std::uint16_t port,
                                                const Deadline& deadline);

  static constexpr std::size_t kMaxSockets = 4096;

 private:
  explicit SockDiag(UniqueFd fd);

  Result<void> send(DiagKind kind, DiagFamily family, std::uint16_t port);
  // Reads the answer to the request numbered seq_ until its end.
  Result<std::vector<DiagSocket>> receive(DiagKind kind, std::uint16_t port, const Deadline& deadline);

  UniqueFd fd_;
  std::uint32_t seq_ = 0;
  std::vector<char> buf_;
};

}  // namespace verdanth::platform
