#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/net/conn.h"
#include "internal/platform/net/deadline.h"
#include "internal/platform/net/resolver.h"
#include "internal/platform/os/error.h"

namespace verdanth::platform {

// Joins host and port into a dialable address, bracketing an IPv6 literal.
std::string joinHostPort(std::string_view host, std::string_view port);

// Splits "host:port" or "[v6]:port" at its last colon; fails with
// "address <address>: missing port" when there is none ("[v6]" too), and with
// "address <address>: too many colons (...)" for an IPv6 address without
// brackets.
Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address);

// A port number written in decimal digits, 0 to 65535; fails with
// "invalid port".
Result<std::uint16_t> parsePort(std::string_view port);

// Opens a TCP connection to "host:port" ("[v6]:port" for IPv6 literals),
// trying each resolved address in turn. The limit covers name resolution and
// every connection attempt.
Result<Conn> dialTcp(std::string_view address, std::chrono::milliseconds limit);

// Every address of `host` as text ("127.0.0.1", "::1"), in the resolver's
// order, within the deadline (see resolveHost: no thread is left behind).
// A literal address comes back as itself without a lookup.
Result<std::vector<std::string>> lookupHost(std::string_view host, const Deadline& deadline,
                                            const ResolverConfig& resolver = {});

// The local IPv4 address the kernel would use to reach "host:port": a UDP
// socket restricted to IPv4 is connected (nothing is sent) and asked for its
// own address. Name resolution is bounded by limit.
Result<std::string> udpLocalIPv4(std::string_view address, std::chrono::milliseconds limit);

// The first IPv4 address, in the order the interfaces are listed, that is
// not a loopback address; interface state is not considered.
std::optional<std::string> firstNonLoopbackIPv4();

// True for 127.0.0.0/8 given in dotted-decimal form.
bool isLoopbackIPv4(std::string_view dotted);

}  // namespace verdanth::platform
