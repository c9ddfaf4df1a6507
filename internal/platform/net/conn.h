#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/net/deadline.h"
#include "internal/platform/net/resolver.h"
#include "internal/platform/os/error.h"
#include "internal/platform/os/file.h"

namespace verdanth::platform {

// A connected TCP stream socket that owns its descriptor. The
// socket is non-blocking: every read and write waits for the socket with
// the time its deadline leaves, so no exchange with a peer outlasts it.
//
// Errors name the peer as it was given ("127.0.0.1:6379"):
//   connect to <peer>: <cause>    read <peer>: <cause>    write <peer>: <cause>
// The cause is the system's text with its errno in Error::code, "timed out"
// (connect) or "i/o timeout" (read, write) with ETIMEDOUT at the deadline,
// "unexpected EOF" when the peer closed too early (code 0).
//
// Threads: one thread at a time (its read-ahead buffer is unguarded); it may
// move between threads.
class Conn {
 public:
  // TCP to "host:port" ("[v6]:port" for an IPv6 literal): the name is
  // resolved and every address tried in the resolver's order, all within
  // the deadline. A name that cannot be resolved fails with the resolver's
  // "lookup <host>: ..." text; when no address accepts, the first
  // address's cause is reported.
  static Result<Conn> dialTcp(std::string_view address, const Deadline& deadline, const ResolverConfig& resolver = {});

  Conn(Conn&&) noexcept = default;
  Conn& operator=(Conn&&) noexcept = default;

  // Sends all of data.
  Result<void> writeAll(std::string_view data, const Deadline& deadline);
  // Up to into.size() bytes, as soon as any are there (buffered bytes
  // first); 0 only at the end of the stream.
  Result<std::size_t> readSome(std::span<char> into, const Deadline& deadline);
  // Exactly into.size() bytes; "unexpected EOF" when the stream ends first.
  Result<void> readFull(std::span<char> into, const Deadline& deadline);
  // The next line, up to and including its line feed, read through a
  // buffer of kReadChunk bytes. Fails when maxLength bytes pass without a
  // line feed ("line longer than <maxLength> bytes") or the stream ends
  // first ("unexpected EOF"). The view is valid until the next call.
  Result<std::string_view> readLine(std::size_t maxLength, const Deadline& deadline);

  [[nodiscard]] const std::string& peer() const { return peer_; }

  static constexpr std::size_t kReadChunk = 4096;

 private:
  Conn(UniqueFd fd, std::string peer) : fd_(std::move(fd)), peer_(std::move(peer)) {}
  // Reads once from the socket into `into`, waiting as needed.
  Result<std::size_t> receive(std::span<char> into, const Deadline& deadline);
  Error failure(std::string_view op, Error cause) const;

  UniqueFd fd_;
  std::string peer_;
  std::string buffer_;        // bytes read ahead by readLine
  std::size_t buffered_ = 0;  // where the unread part of buffer_ starts
};

}  // namespace verdanth::platform
