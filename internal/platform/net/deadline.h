#pragma once

#include <poll.h>

#include <chrono>
#include <span>

#include "internal/platform/os/error.h"

namespace verdanth::platform {

// A fixed point on the steady clock by which an operation must be done.
// Every wait of a network exchange is given the time left, so one deadline
// bounds resolving, connecting and every read and write together.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(Clock::time_point at) : at_(at) {}
  static Deadline after(std::chrono::milliseconds limit) { return Deadline(Clock::now() + limit); }

  [[nodiscard]] Clock::time_point at() const { return at_; }
  [[nodiscard]] bool expired() const { return Clock::now() >= at_; }
  // Never negative; rounded up to whole milliseconds, so a wait of the time
  // left never wakes just before the deadline and spins.
  [[nodiscard]] std::chrono::milliseconds left() const;

 private:
  Clock::time_point at_;
};

enum class Readiness { Readable, Writable };

// Waits until fd is ready for `what` or the deadline passes. A descriptor
// in error or hung up counts as ready: the next read or write tells why.
// Fails with ETIMEDOUT in `code` at the deadline.
Result<void> waitReady(int fd, Readiness what, const Deadline& deadline);

// The same wait over several descriptors (a resolver may have a socket per
// name server): returns once any of them is ready, with each entry's
// revents filled in.
Result<void> waitReady(std::span<pollfd> waiting, const Deadline& deadline);

}  // namespace verdanth::platform
