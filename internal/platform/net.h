#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "internal/platform/deadline.h"
#include "internal/platform/error.h"
#include "internal/platform/file.h"

namespace verdanth::platform {


// Joins host and port into a dialable address, bracketing an IPv6 literal.
std::string joinHostPort(std::string_view host, std::string_view port);

// Opens a TCP connection to "host:port" ("[v6]:port" for IPv6 literals),
// trying each resolved address in turn. The limit covers name resolution and
// every connection attempt.
Result<UniqueFd> dialTcp(std::string_view address, std::chrono::milliseconds limit);

// Every address of `host` as text ("127.0.0.1", "::1"), in the resolver's
// order, within the deadline. A literal address comes back as itself
// without a lookup.
Result<std::vector<std::string>> lookupHost(std::string_view host, const Deadline& deadline);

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
