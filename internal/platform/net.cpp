/*
 * Resolves names, opens TCP connections and finds local addresses, with lookups and connection
 * attempts held to a deadline. An address string is split into host and port, resolve turns these
 * into an address list, and the callers walk that list or take its first entry. Literal addresses
 * are answered at once; names go to a detached thread that shares a reference-counted
 * PendingLookup with the caller. dialTcp fixes one deadline before it resolves, so the time a
 * lookup uses is taken from the connection attempts.
 */
#include "internal/platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace verdanth::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// State shared with a resolver thread that may outlive the caller: the
// system resolver has no time limit of its own, so a caller that gives up
// simply leaves the thread to finish and free this on its own.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  int rc = 0;
  AddrInfoList result;
};

std::string lookupError(std::string_view host, const char* cause) {
  return "lookup " + std::string(host) + ": " + cause;
}

// Tries the host as a literal first, then hands it to a thread and waits until the deadline. On
// success the list has at least one entry, since getaddrinfo reports an error when it finds
// nothing; udpLocalIPv4 relies on that.
Result<AddrInfoList> resolve(const std::string& host, const std::string& port, int family, int socktype,
                             Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = socktype;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  // Literal addresses need no resolver and no thread.
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) == 0) return AddrInfoList(list);

  auto pending = std::make_shared<PendingLookup>();
  try {
    // Captures by value, because host and port belong to the caller and may be gone before
    // getaddrinfo returns.
    std::thread([pending, host, port, family, socktype] {
      addrinfo hints{};
      hints.ai_family = family;
      hints.ai_socktype = socktype;
      hints.ai_flags = AI_NUMERICSERV;
      addrinfo* found = nullptr;
      int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
      // Locked only after the lookup. A caller that times out must take the mutex again to leave
      // its wait, so holding it during getaddrinfo would defeat the deadline.
      std::lock_guard lock(pending->mutex);
      pending->rc = rc;
      pending->result.reset(found);
      pending->done = true;
      pending->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return fail(lookupError(host, e.what()));
  }
  std::unique_lock lock(pending->mutex);
  // The predicate covers a result that arrives before the wait begins as well as spurious wakeups.
  if (!pending->done_cv.wait_until(lock, deadline, [&] { return pending->done; })) {
    return fail(lookupError(host, "timed out"));
  }
  if (pending->rc != 0) return fail(lookupError(host, gai_strerror(pending->rc)));
  return std::move(pending->result);
}

// Splits "host:port" or "[v6]:port" into its two parts.
Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address) {
  // The last colon divides the parts, since an IPv6 literal has colons of its own: "[::1]:443"
  // gives "[::1]", reduced below to "::1", and "443".
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("address " + std::string(address) + ": missing port");
  std::string_view host = address.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return std::pair{std::string(host), std::string(address.substr(colon + 1))};
}

// A deadline already past gives 0, never a negative number, which poll would take as a wait
// without limit.
int remainingMillis(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// One non-blocking connection attempt that gives up at the deadline; the
// socket comes back in blocking mode.
Result<UniqueFd> connectOne(const addrinfo& addr, Clock::time_point deadline) {
  UniqueFd sock(::socket(addr.ai_family, addr.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, addr.ai_protocol));
  if (!sock.valid()) return fail(std::strerror(errno));
  if (::connect(sock.get(), addr.ai_addr, addr.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return fail(std::strerror(errno));
    pollfd waiting{sock.get(), POLLOUT, 0};
    int ready = 0;
    do {
      // The time left is measured again on each turn, so a signal does not restart the full wait.
      ready = ::poll(&waiting, 1, remainingMillis(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return fail("timed out");
    // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded. If poll
    // itself failed, errno holds the cause instead.
    int error = 0;
    socklen_t length = sizeof error;
    if (ready < 0 || ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) return fail(std::strerror(error));
  }
  ::fcntl(sock.get(), F_SETFL, ::fcntl(sock.get(), F_GETFL) & ~O_NONBLOCK);
  return sock;
}

}  // namespace

std::string joinHostPort(std::string_view host, std::string_view port) {
  std::string address;
  // A colon in the host marks an IPv6 literal: "::1" and "80" become "[::1]:80", which
  // splitHostPort can take apart again.
  if (host.find(':') != std::string_view::npos) {
    address.append("[").append(host).append("]");
  } else {
    address.append(host);
  }
  return address.append(":").append(port);
}

Result<UniqueFd> dialTcp(std::string_view address, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  auto parts = splitHostPort(address);
  if (!parts) return std::unexpected(parts.error());
  auto list = resolve(parts->first, parts->second, AF_UNSPEC, SOCK_STREAM, deadline);
  if (!list) return std::unexpected(list.error());
  std::string firstError;
  for (const addrinfo* addr = list->get(); addr != nullptr; addr = addr->ai_next) {
    auto sock = connectOne(*addr, deadline);
    if (sock) return sock;
    // Keeps the cause from the first address in the resolver's order; later failures do not
    // replace it.
    if (firstError.empty()) firstError = sock.error().message;
    if (Clock::now() >= deadline) break;
  }
  return fail("connect to " + std::string(address) + ": " + firstError);
}

Result<std::vector<std::string>> lookupHost(std::string_view host, const Deadline& deadline) {
  // The port is a placeholder that the result does not show. Asking for one socket type keeps
  // getaddrinfo from listing an address once per type.
  auto list = resolve(std::string(host), "0", AF_UNSPEC, SOCK_STREAM, deadline.at());
  if (!list) return std::unexpected(list.error());
  std::vector<std::string> addresses;
  for (const addrinfo* addr = list->get(); addr != nullptr; addr = addr->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = addr->ai_family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(addr->ai_addr)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(addr->ai_addr)->sin_addr);
    if (::inet_ntop(addr->ai_family, raw, text, sizeof text) != nullptr) addresses.emplace_back(text);
  }
  return addresses;
}

Result<std::string> udpLocalIPv4(std::string_view address, std::chrono::milliseconds limit) {
  auto parts = splitHostPort(address);
  if (!parts) return std::unexpected(parts.error());
  auto list = resolve(parts->first, parts->second, AF_INET, SOCK_DGRAM, Clock::now() + limit);
  if (!list) return std::unexpected(list.error());
  const addrinfo& addr = *list->get();
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // Connecting a UDP socket only picks a route and sets the local address, which getsockname then
  // reads back.
  if (!sock.valid() || ::connect(sock.get(), addr.ai_addr, addr.ai_addrlen) != 0) return fail(std::strerror(errno));
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return fail(std::strerror(errno));
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return fail(std::strerror(errno));
  return std::string(text);
}

std::optional<std::string> firstNonLoopbackIPv4() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface can be listed without an address, so ifa_addr must be checked before its family
    // is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    if (!isLoopbackIPv4(text)) return std::string(text);
  }
  return std::nullopt;
}

bool isLoopbackIPv4(std::string_view dotted) { return dotted.starts_with("127."); }

}  // namespace verdanth::platform
