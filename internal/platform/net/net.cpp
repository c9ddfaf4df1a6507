/*
 * Converts between "host:port" text and its parts, and builds the TCP dial, host lookup and local
 * address queries on top of them. udpLocalIPv4 uses the most pieces: it splits the address, parses
 * the port, resolves the host and then asks the kernel which source address it would pick.
 * Failures travel back as Result values, and a step that fails ends the call at once. Nothing is
 * cached between calls, so a changed route or interface shows up on the next one.
 */
#include "internal/platform/net/net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "internal/platform/os/file.h"
#include "internal/platform/os/handle.h"

namespace verdanth::platform {
namespace {

using InterfaceList = Handle<ifaddrs, freeifaddrs>;

}  // namespace

std::string joinHostPort(std::string_view host, std::string_view port) {
  std::string address;
  // A colon marks an IPv6 literal, so the host must come without brackets: "::1" and "6379" give
  // "[::1]:6379".
  if (host.find(':') != std::string_view::npos) {
    address.append("[").append(host).append("]");
  } else {
    address.append(host);
  }
  return address.append(":").append(port);
}

Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address) {
  std::size_t colon = address.rfind(':');
  // "[::1]" has colons, all of them inside its brackets.
  bool bracketsOnly = address.starts_with('[') && address.ends_with(']');
  if (colon == std::string_view::npos || bracketsOnly) {
    return fail("address " + std::string(address) + ": missing port");
  }
  // "[::1]:6379" splits into "[::1]" and "6379", and the brackets then come off. Either part may
  // be empty: "host:" passes here and its port is refused by parsePort.
  std::string_view host = address.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // "::1:6379" could be read many ways; read as a host it only fails
    // later with a lookup of some piece of it.
    return fail("address " + std::string(address) + ": too many colons (an IPv6 address needs brackets)");
  }
  return std::pair{std::string(host), std::string(address.substr(colon + 1))};
}

Result<std::uint16_t> parsePort(std::string_view port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars takes no sign or leading space and stops at the first non-digit, so "80x" is caught
  // by the end check. 65536 fails the range test, while a number too big for unsigned fails
  // through ec.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return fail("invalid port");
  }
  return static_cast<std::uint16_t>(value);
}

Result<Conn> dialTcp(std::string_view address, std::chrono::milliseconds limit) {
  return Conn::dialTcp(address, Deadline::after(limit));
}

Result<std::vector<std::string>> lookupHost(std::string_view host, const Deadline& deadline,
                                            const ResolverConfig& resolver) {
  // Port 0 is a filler, since the text form leaves the port out.
  auto found = resolveHost(host, 0, AF_UNSPEC, deadline, resolver);
  if (!found) return std::unexpected(found.error());
  std::vector<std::string> addresses;
  addresses.reserve(found->size());
  for (const SocketAddress& address : *found) addresses.push_back(address.text());
  return addresses;
}

Result<std::string> udpLocalIPv4(std::string_view address, std::chrono::milliseconds limit) {
  auto parts = splitHostPort(address);
  if (!parts) return std::unexpected(parts.error());
  auto port = parsePort(parts->second);
  if (!port) return fail("address " + std::string(address) + ": " + port.error().message);
  auto found = resolveHost(parts->first, *port, AF_INET, Deadline::after(limit));
  if (!found) return std::unexpected(found.error());
  // resolveHost reports an empty result as a failure, so there is a first address here.
  const SocketAddress& target = found->front();
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // Connecting a datagram socket makes the kernel choose a route and bind the matching local
  // address, which getsockname then reads.
  if (!sock.valid() || ::connect(sock.get(), target.get(), target.length) != 0) {
    return std::unexpected(Error{std::strerror(errno), errno});
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return std::unexpected(Error{std::strerror(errno), errno});
  }
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) {
    return std::unexpected(Error{std::strerror(errno), errno});
  }
  return std::string(text);
}

std::optional<std::string> firstNonLoopbackIPv4() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return std::nullopt;
  InterfaceList list(raw);
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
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
