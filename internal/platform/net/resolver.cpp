/*
 * Resolves a host name to socket addresses within a deadline, without a helper thread. Literal
 * addresses are answered directly; other names go to a c-ares channel that lives for one call. The
 * calling thread drives that channel itself: it polls the sockets, hands ready ones back to c-ares
 * and repeats until the callback has filled the Answer. Failures carry the text "lookup <host>:
 * <cause>".
 */
#include "internal/platform/net/resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "internal/platform/os/handle.h"

namespace verdanth::platform {
namespace {

using AddrInfoList = Handle<addrinfo, freeaddrinfo>;
using AresChannel = Handle<ares_channeldata, ares_destroy>;
using AresAddrInfo = Handle<ares_addrinfo, ares_freeaddrinfo>;

std::string lookupError(std::string_view host, std::string_view cause) {
  return "lookup " + std::string(host) + ": " + std::string(cause);
}

// The system resolver's words for what c-ares found, so that a failed
// lookup reads the same as it did through getaddrinfo.
const char* causeText(int status) {
  switch (status) {
    case ARES_ENOTFOUND: return gai_strerror(EAI_NONAME);
    case ARES_ENODATA: return gai_strerror(EAI_NODATA);
    case ARES_ENOMEM: return gai_strerror(EAI_MEMORY);
    // These four mean that no server gave a usable reply, so they share the system's wording for a
    // temporary failure.
    case ARES_ETIMEOUT:
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
    case ARES_ECONNREFUSED: return gai_strerror(EAI_AGAIN);
    default: return ares_strerror(status);
  }
}

SocketAddress withPort(const sockaddr* address, std::size_t length, std::uint16_t port) {
  SocketAddress out;
  // The copy is capped at the size of the storage, and length then tells how many bytes of it
  // count.
  out.length = static_cast<socklen_t>(std::min(length, sizeof out.storage));
  std::memcpy(&out.storage, address, out.length);
  if (out.family() == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&out.storage)->sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in*>(&out.storage)->sin_port = htons(port);
  }
  return out;
}

// A literal address needs no resolver; getaddrinfo with AI_NUMERICHOST
// never blocks and also reads IPv6 scope ids ("fe80::1%eth0").
bool literal(const std::string& host, std::uint16_t port, int family, std::vector<SocketAddress>& out) {
  addrinfo hints{};
  hints.ai_family = family;
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  // A failure here only means "not a literal of this family"; the caller then goes on to c-ares.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  AddrInfoList list(found);
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    out.push_back(withPort(entry->ai_addr, entry->ai_addrlen, port));
  }
  return true;
}

struct Answer {
  bool done = false;
  int status = ARES_SUCCESS;
  AresAddrInfo list;
};

// Runs inside a c-ares call on the thread that drives the channel, so Answer needs no lock. It
// takes ownership of result, which can be null when the lookup failed.
void onAnswer(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
  auto* answer = static_cast<Answer*>(arg);
  answer->done = true;
  answer->status = status;
  answer->list.reset(result);
}

void initAresOnce() {
  // A function-local static is initialised once even when several threads arrive together.
  static const int init = ares_library_init(ARES_LIB_INIT_ALL);
  (void)init;
}

// Runs the channel until the answer is in or the deadline passes; waits
// for the channel's sockets and its own retry timer, whichever comes first.
Result<void> runUntilAnswered(ares_channel channel, const Answer& answer, const Deadline& deadline) {
  while (!answer.done) {
    std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
    // The set of sockets can change whenever c-ares processes something, so it is asked for afresh
    // on each round.
    int bits = ares_getsock(channel, sockets.data(), ARES_GETSOCK_MAXNUM);
    std::array<pollfd, ARES_GETSOCK_MAXNUM> waiting{};
    std::size_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = static_cast<short>((ARES_GETSOCK_READABLE(bits, i) ? POLLIN : 0) |
                                        (ARES_GETSOCK_WRITABLE(bits, i) ? POLLOUT : 0));
      // Entries are packed to the front, so an index into waiting need not match one into sockets.
      if (events != 0) waiting[count++] = pollfd{sockets[static_cast<std::size_t>(i)], events, 0};
    }
    timeval retry{};
    Deadline wake = deadline;
    if (const timeval* next = ares_timeout(channel, nullptr, &retry)) {
      auto at = Deadline::Clock::now() + std::chrono::seconds(next->tv_sec) + std::chrono::microseconds(next->tv_usec);
      // Wakes at the earlier of the two times: with a retry due in 2 s and 500 ms left, the wait
      // ends after 500 ms.
      wake = Deadline(std::min(at, deadline.at()));
    }
    auto ready = waitReady(std::span(waiting.data(), count), wake);
    // ETIMEDOUT only says that wake has passed, which may be the retry timer; the next check tells
    // whether the whole lookup is out of time.
    if (!ready && ready.error().code != ETIMEDOUT) return std::unexpected(ready.error());
    if (deadline.expired()) return std::unexpected(Error{"timed out", ETIMEDOUT});
    if (!ready) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // the retry timer
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      short got = waiting[i].revents;
      if (got == 0) continue;
      // Errors and hang-ups are passed on as readable, so that c-ares reads the socket, meets the
      // failure and can move on. Without that, poll would keep reporting the same socket.
      ares_process_fd(channel, (got & (POLLIN | POLLERR | POLLHUP)) != 0 ? waiting[i].fd : ARES_SOCKET_BAD,
                      (got & POLLOUT) != 0 ? waiting[i].fd : ARES_SOCKET_BAD);
    }
  }
  return {};
}

}  // namespace

std::string SocketAddress::text() const {
  // INET6_ADDRSTRLEN also has room for the shorter IPv4 form. Only the address bytes are printed,
  // so port and scope id are left out, and a family inet_ntop does not know gives an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = family() == AF_INET6
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr);
  return ::inet_ntop(family(), raw, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

Result<std::vector<SocketAddress>> resolveHost(std::string_view host, std::uint16_t port, int family,
                                               const Deadline& deadline, const ResolverConfig& config) {
  // The view need not end in a NUL, which both getaddrinfo and c-ares require.
  std::string name(host);
  std::vector<SocketAddress> addresses;
  if (literal(name, port, family, addresses)) return addresses;

  initAresOnce();
  ares_channel raw = nullptr;
  ares_options options{};
  if (int rc = ares_init_options(&raw, &options, 0); rc != ARES_SUCCESS) return fail(lookupError(host, causeText(rc)));
  Answer answer;  // outlives the channel: destroying it calls back one last time
  AresChannel channel(raw);
  // With no servers given, the channel keeps the ones c-ares took from the system's configuration.
  if (!config.servers.empty()) {
    if (int rc = ares_set_servers_ports_csv(raw, config.servers.c_str()); rc != ARES_SUCCESS) {
      return fail(lookupError(host, causeText(rc)));
    }
  }
  ares_addrinfo_hints hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  // The callback may run before this call returns, for instance when the name is in the hosts
  // file; done is then already set and the loop below does not wait at all.
  ares_getaddrinfo(raw, name.c_str(), nullptr, &hints, &onAnswer, &answer);
  if (auto ran = runUntilAnswered(raw, answer, deadline); !ran) {
    // Keeps the error code, so a caller can tell a timeout (ETIMEDOUT) from other failures.
    return std::unexpected(Error{lookupError(host, ran.error().message), ran.error().code});
  }
  if (answer.status != ARES_SUCCESS) return fail(lookupError(host, causeText(answer.status)));
  for (const ares_addrinfo_node* node = answer.list ? answer.list->nodes : nullptr; node != nullptr;
       node = node->ai_next) {
    addresses.push_back(withPort(node->ai_addr, node->ai_addrlen, port));
  }
  // A success without addresses becomes a failure, so callers may take the first element
  // unchecked.
  if (addresses.empty()) return fail(lookupError(host, causeText(ARES_ENODATA)));
  return addresses;
}

}  // namespace verdanth::platform
