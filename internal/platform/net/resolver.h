#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/net/deadline.h"
#include "internal/platform/os/error.h"

namespace verdanth::platform {

// One address of a host with its port, ready for socket() and connect().
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  [[nodiscard]] int family() const { return storage.ss_family; }
  [[nodiscard]] const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  // The address alone, as text: "127.0.0.1", "::1".
  [[nodiscard]] std::string text() const;
};

// Where names are looked up. By default the system's configuration
// (/etc/hosts, /etc/resolv.conf); `servers` ("127.0.0.1:5353,[::1]:53")
// asks only those DNS servers instead.
struct ResolverConfig {
  std::string servers{};
};

// Every address of `host` for `family` (AF_UNSPEC for both), in the
// resolver's order, each carrying `port`. A literal address comes back as
// itself without a lookup. The lookup runs in this thread, without helper
// threads, and stops at the deadline ("lookup <host>: timed out", code
// ETIMEDOUT): nothing of it outlives the call, however long a name server
// stays silent. Other failures read "lookup <host>: <cause>" in the
// system resolver's words ("Name or service not known").
//
// Threads: safe to call from several threads at once. Each lookup makes
// its own c-ares channel and destroys it before returning; the library's
// global set-up runs once, under a function-local static.
Result<std::vector<SocketAddress>> resolveHost(std::string_view host, std::uint16_t port, int family,
                                               const Deadline& deadline, const ResolverConfig& config = {});

}  // namespace verdanth::platform
