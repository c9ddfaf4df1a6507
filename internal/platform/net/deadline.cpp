/*
 * Measures the time left to a deadline and waits on descriptors with poll until one is ready or
 * that time is used up.
 */
#include "internal/platform/net/deadline.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace verdanth::platform {

std::chrono::milliseconds Deadline::left() const {
  auto remaining = at_ - Clock::now();
  if (remaining <= Clock::duration::zero()) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(remaining);
}

Result<void> waitReady(int fd, Readiness what, const Deadline& deadline) {
  pollfd waiting{fd, static_cast<short>(what == Readiness::Readable ? POLLIN : POLLOUT), 0};
  return waitReady(std::span(&waiting, 1), deadline);
}

Result<void> waitReady(std::span<pollfd> waiting, const Deadline& deadline) {
  for (;;) {
    auto left = deadline.left().count();
    if (left == 0) return std::unexpected(Error{"i/o timeout", ETIMEDOUT});
    // A wait longer than an int can hold is cut to INT_MAX milliseconds. When poll returns 0 or is
    // interrupted, the loop measures the time again, and only a left of 0 ends in ETIMEDOUT.
    int ready = ::poll(waiting.data(), waiting.size(), left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return std::unexpected(Error{std::strerror(errno), errno});
  }
}

}  // namespace verdanth::platform
