#include "internal/sender/retry_policy.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "internal/sender/retry_after.h"

namespace verdanth::sender {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// The same length in nanoseconds, or the longest there is.
nanoseconds saturated(seconds length) {
  constexpr auto kLongest = std::chrono::duration_cast<seconds>(nanoseconds::max());
  return length > kLongest ? nanoseconds::max() : nanoseconds{length};
}

// Between half and all of ceiling, as `unit` goes from 0 to 1.
nanoseconds jittered(nanoseconds ceiling, double unit) {
  const nanoseconds half = ceiling / 2;
  const double share = std::clamp(unit, 0.0, 1.0);
  const auto extra = static_cast<nanoseconds::rep>(static_cast<double>(half.count()) * share);
  return ceiling - half + std::min(nanoseconds{extra}, half);
}

bool mayCarryRetryAfter(long status) { return status == 429 || status == 503; }

// Straight from the kernel: the library's random_device would bind the
// binary to a newer C library (its arc4random) than the agent asks for.
std::uint64_t entropySeed() {
  std::uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) return seed;
  // No entropy yet, or none at all: the clock still tells hosts apart more
  // often than not.
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

nanoseconds backoffCeiling(seconds interval, seconds cap, std::uint64_t failures) {
  if (failures == 0) return nanoseconds{0};
  const nanoseconds limit = saturated(cap);
  const nanoseconds step = saturated(interval);
  const std::uint64_t doublings = failures - 1;
  if (doublings >= 63 || step.count() > (limit.count() >> doublings)) return limit;
  return nanoseconds{step.count() << doublings};
}

RetryPolicy::RetryPolicy(seconds interval, seconds cap, Random random, RetryClocks clocks)
    : interval_(interval), cap_(std::max(cap, seconds{0})), random_(std::move(random)), clocks_(std::move(clocks)) {}

bool RetryPolicy::mayAttempt() const { return failures_ == 0 || clocks_.steady() >= due_; }

nanoseconds RetryPolicy::failed(long status, std::optional<std::string_view> retryAfter) {
  if (!enabled()) return nanoseconds{0};
  ++failures_;
  nanoseconds wait = jittered(backoffCeiling(interval_, cap_, failures_), random_());
  if (mayCarryRetryAfter(status) && retryAfter) {
    if (auto asked = parseRetryAfter(*retryAfter, clocks_.wall())) {
      wait = std::max(wait, std::min(saturated(*asked), saturated(cap_)));
    }
  }
  const auto now = clocks_.steady();
  due_ = now + std::min(wait, std::chrono::steady_clock::time_point::max() - now);
  return wait;
}

RetryPolicy::Random RetryPolicy::seededRandom() {
  return [engine = std::mt19937_64(entropySeed())]() mutable {
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
  };
}

std::string waitLine(nanoseconds wait, std::uint64_t failures) {
  char line[128];
  std::snprintf(line, sizeof line, "다음 전송 시도 %lld초 후 (연속 실패 %llu회)",
                static_cast<long long>(std::chrono::ceil<seconds>(wait).count()),
                static_cast<unsigned long long>(failures));
  return line;
}

}  // namespace verdanth::sender
