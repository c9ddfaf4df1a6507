#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace verdanth::sender {

// The longest wait before the next delivery after `failures` failed passes
// in a row: interval × 2^(failures − 1), at most cap; zero before any
// failure. Never overflows, however many failures.
std::chrono::nanoseconds backoffCeiling(std::chrono::seconds interval, std::chrono::seconds cap,
                                        std::uint64_t failures);

// The clocks a retry policy reads; tests hand in their own.
struct RetryClocks {
  std::function<std::chrono::steady_clock::time_point()> steady = std::chrono::steady_clock::now;
  // Only for reading a Retry-After date.
  std::function<std::chrono::system_clock::time_point()> wall = std::chrono::system_clock::now;
};

// When delivery may be tried again after failed passes. Each failure pushes
// the next attempt to a random point between half and all of the back-off
// ceiling, so that a fleet that failed together does not come back
// together; a server's Retry-After on a 429 or 503 can push it further, up
// to the cap. A success starts over. With a cap of zero the policy is off:
// every pass may deliver, and failures change nothing.
//
// Threads: used from the cycle's thread only; not safe for concurrent use.
class RetryPolicy {
 public:
  // Uniform in [0, 1).
  using Random = std::function<double()>;

  // A cap too long for the steady clock's nanoseconds is cut to the longest
  // that fits.
  RetryPolicy(std::chrono::seconds interval, std::chrono::seconds cap, Random random = seededRandom(),
              RetryClocks clocks = {});

  [[nodiscard]] bool enabled() const { return cap_ > std::chrono::seconds{0}; }
  // Whether this pass may try to deliver: always when off or after a
  // success, else once the wait chosen at the last failure is over.
  [[nodiscard]] bool mayAttempt() const;
  // Records a failed attempt: `status` is the HTTP status of the answer (0
  // when none came) and `retryAfter` the value of its Retry-After header,
  // read only for 429 and 503; an unreadable one is ignored. Returns the
  // wait chosen, zero when the policy is off.
  std::chrono::nanoseconds failed(long status, std::optional<std::string_view> retryAfter);
  void succeeded() { failures_ = 0; }
  [[nodiscard]] std::uint64_t failures() const { return failures_; }

  // A uniform source seeded from the system's entropy.
  static Random seededRandom();

 private:
  std::chrono::seconds interval_;
  std::chrono::seconds cap_;
  Random random_;
  RetryClocks clocks_;
  std::uint64_t failures_ = 0;
  std::chrono::steady_clock::time_point due_ = std::chrono::steady_clock::time_point::min();
};

// The log line written once when a failed pass starts a wait: the wait in
// whole seconds, rounded up, and the failed passes in a row.
std::string waitLine(std::chrono::nanoseconds wait, std::uint64_t failures);

}  // namespace verdanth::sender
