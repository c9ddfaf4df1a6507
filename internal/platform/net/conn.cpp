/*
 * Opens a TCP connection and exchanges bytes over it, with each wait bounded by the deadline the
 * caller passes. dialTcp splits the address, resolves the host and tries the results in order, and
 * keeps the address as given to label later errors. The read methods share one buffer: readLine
 * may fill it past the end of the line it returns, and readSome drains what is left before it
 * turns to the socket. Lines and raw bytes can therefore be read by turns without a gap.
 */
#include "internal/platform/net/conn.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal/platform/net/net.h"

namespace verdanth::platform {
namespace {

Error systemError(int err) { return Error{std::strerror(err), err}; }

// One non-blocking connection attempt that gives up at the deadline.
Result<UniqueFd> connectOne(const sockaddr* address, socklen_t length, const Deadline& deadline) {
  UniqueFd sock(::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return std::unexpected(systemError(errno));
  if (::connect(sock.get(), address, length) == 0) return sock;
  // EINTR leaves the connection going on, like EINPROGRESS.
  if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(systemError(errno));
  if (auto ready = waitReady(sock.get(), Readiness::Writable, deadline); !ready) {
    if (ready.error().code == ETIMEDOUT) return std::unexpected(Error{"timed out", ETIMEDOUT});
    return std::unexpected(ready.error());
  }
  // A refused connection also counts as ready, so the outcome has to come from SO_ERROR.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  if (error != 0) return std::unexpected(systemError(error));
  return sock;
}

Result<UniqueFd> dialResolved(std::string_view host, std::string_view port, const std::string& peer,
                              const Deadline& deadline, const ResolverConfig& resolver) {
  // Checked before resolving, so a bad port costs no lookup.
  auto number = parsePort(port);
  if (!number) return fail("address " + peer + ": " + number.error().message);
  auto addresses = resolveHost(host, *number, AF_UNSPEC, deadline, resolver);
  if (!addresses) return std::unexpected(addresses.error());
  Error first;
  for (const SocketAddress& address : *addresses) {
    auto sock = connectOne(address.get(), address.length, deadline);
    if (sock) return sock;
    if (first.message.empty()) first = sock.error();
    if (deadline.expired()) break;
  }
  return std::unexpected(Error{"connect to " + peer + ": " + first.message, first.code});
}

}  // namespace

Result<Conn> Conn::dialTcp(std::string_view address, const Deadline& deadline, const ResolverConfig& resolver) {
  auto parts = splitHostPort(address);
  if (!parts) return std::unexpected(parts.error());
  std::string peer(address);
  auto sock = dialResolved(parts->first, parts->second, peer, deadline, resolver);
  if (!sock) return std::unexpected(sock.error());
  return Conn(std::move(*sock), std::move(peer));
}

Error Conn::failure(std::string_view op, Error cause) const {
  return Error{std::string(op) + " " + peer_ + ": " + cause.message, cause.code};
}

Result<void> Conn::writeAll(std::string_view data, const Deadline& deadline) {
  while (!data.empty()) {
    // Checked on each turn, because a peer that keeps accepting data would never bring the loop to
    // waitReady, the other place where the deadline is enforced.
    if (deadline.expired()) return std::unexpected(failure("write", Error{"i/o timeout", ETIMEDOUT}));
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error, where SIGPIPE would
    // by default end the process. A send may take only part of the data; the rest goes out on the
    // next turn.
    ssize_t sent = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(failure("write", systemError(errno)));
    if (auto ready = waitReady(fd_.get(), Readiness::Writable, deadline); !ready) {
      return std::unexpected(failure("write", ready.error()));
    }
  }
  return {};
}

// Tries the socket first and waits only if it has nothing. It ignores unread bytes in buffer_, so
// readSome calls it only when none remain and readLine has it append after them.
Result<std::size_t> Conn::receive(std::span<char> into, const Deadline& deadline) {
  for (;;) {
    if (deadline.expired()) return std::unexpected(failure("read", Error{"i/o timeout", ETIMEDOUT}));
    ssize_t got = ::recv(fd_.get(), into.data(), into.size(), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(failure("read", systemError(errno)));
    if (auto ready = waitReady(fd_.get(), Readiness::Readable, deadline); !ready) {
      return std::unexpected(failure("read", ready.error()));
    }
  }
}

Result<std::size_t> Conn::readSome(std::span<char> into, const Deadline& deadline) {
  if (into.empty()) return 0;
  std::size_t waiting = buffer_.size() - buffered_;
  if (waiting == 0) return receive(into, deadline);
  std::size_t taken = std::min(waiting, into.size());
  std::memcpy(into.data(), buffer_.data() + buffered_, taken);
  buffered_ += taken;
  return taken;
}

Result<void> Conn::readFull(std::span<char> into, const Deadline& deadline) {
  while (!into.empty()) {
    auto got = readSome(into, deadline);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(failure("read", Error{"unexpected EOF"}));
    into = into.subspan(*got);
  }
  return {};
}

Result<std::string_view> Conn::readLine(std::size_t maxLength, const Deadline& deadline) {
  std::size_t scanned = 0;  // of the unread bytes, those known to hold no line feed
  for (;;) {
    std::string_view unread = std::string_view(buffer_).substr(buffered_);
    std::size_t newline = unread.find('\n', scanned);
    // The line feed counts towards maxLength: with 10, one at index 9 ends an accepted line, while
    // one at index 10 is too far.
    if (newline != std::string_view::npos && newline < maxLength) {
      // Only the start of the unread part moves; the bytes stay in place, so the returned view
      // holds until a later call changes buffer_.
      buffered_ += newline + 1;
      return unread.substr(0, newline + 1);
    }
    if (unread.size() >= maxLength) {
      return std::unexpected(failure("read", Error{"line longer than " + std::to_string(maxLength) + " bytes"}));
    }
    scanned = unread.size();
    // Dropping the consumed bytes shifts the unread ones to the front; scanned counts from their
    // start and so stays right.
    buffer_.erase(0, buffered_);
    buffered_ = 0;
    std::size_t have = buffer_.size();
    buffer_.resize(have + kReadChunk);
    auto got = receive(std::span(buffer_.data() + have, kReadChunk), deadline);
    // Cuts the buffer back to what arrived, also on failure: with 100 bytes held and 20 received
    // it goes to 4196 and then to 120. Otherwise the unused tail would pass for data.
    buffer_.resize(have + (got ? *got : 0));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(failure("read", Error{"unexpected EOF"}));
  }
}

}  // namespace verdanth::platform
