/*
 * Checks how long a sender waits after failures: first the bare doubling in backoffCeiling, then
 * RetryPolicy, which draws a wait from the upper half of that ceiling, weighs it against the
 * server's Retry-After and opens mayAttempt once the wait has passed. Fixture replaces both clocks
 * and the random source, so the waits are exact and no test sleeps. One test uses the policy's own
 * random source and checks bounds instead.
 */
#include "internal/sender/retry_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace verdanth::sender {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The ceiling is interval * 2^(failures - 1), held at the cap: 1 s after 4 failures is 1 * 8 = 8
// s, and a fifth failure stays there. No failures means no wait.
TEST(BackoffCeiling, DoublesFromTheIntervalUpToTheCap) {
  constexpr auto kFailures = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    seconds interval;
    seconds cap;
    std::uint64_t failures;
    // In nanoseconds, as the result is: 9'223'372'036 is the largest whole number of seconds that
    // 64-bit nanoseconds can hold, so seconds::max() has to come out as nanoseconds::max().
    nanoseconds want;
  };
  const Case cases[] = {
      {1s, 8s, 0, 0s},
      {1s, 8s, 1, 1s},
      {1s, 8s, 2, 2s},
      {1s, 8s, 4, 8s},
      {1s, 8s, 5, 8s},
      {5s, 300s, 6, 160s},
      {5s, 300s, 7, 300s},  // 320 s, capped
      {10s, 4s, 1, 4s},     // a cap below the interval
      {1s, 300s, 63, 300s},
      {1s, 300s, 64, 300s},
      {1s, 300s, kFailures, 300s},
      // Every length that fits the clock, and beyond: still no overflow.
      {seconds{9'223'372'036}, seconds{9'223'372'036}, 2, seconds{9'223'372'036}},
      {seconds::max(), seconds::max(), kFailures, nanoseconds::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backoffCeiling(c.interval, c.cap, c.failures), c.want)
        << c.interval.count() << " s, cap " << c.cap.count() << " s, failures " << c.failures;
  }
}

// A policy on clocks and a random source the test sets.
struct Fixture {
  steady_clock::time_point steadyNow{1h};
  system_clock::time_point wallNow = sys_days{2026y / March / 1} + 8h;
  double unit = 0.0;
  // The callbacks capture this fixture, so it must outlive the policy. Changing a field afterwards
  // changes what the policy sees on its next call.
  RetryPolicy policy(seconds interval, seconds cap) {
    return RetryPolicy(interval, cap, [this] { return unit; },
                       {.steady = [this] { return steadyNow; }, .wall = [this] { return wallNow; }});
  }
};

// One failure after a success, interval 10 s and cap 60 s: the back-off is
// 5 to 10 s, and a Retry-After of a 429 or 503 may lengthen it to the cap.
TEST(RetryPolicy, TheFirstWaitIsTheJitteredIntervalOrTheServersLongerAsk) {
  struct Case {
    const char* name;
    double unit;
    long status;
    std::optional<std::string_view> retryAfter;
    nanoseconds want;
  };
  // The back-off is half the ceiling plus `unit` times the other half: 0.5 gives 5 + 2.5 = 7.5 s.
  // A draw of 7.0 is held to the full 10 s.
  const Case cases[] = {
      {"no jitter drawn", 0.0, 0, std::nullopt, 5s},
      {"half", 0.5, 503, std::nullopt, 7500ms},
      {"three quarters", 0.75, 500, std::nullopt, 8750ms},
      {"a source out of range", 7.0, 0, std::nullopt, 10s},
      {"503 asks for longer", 0.0, 503, "30", 30s},
      {"429 asks with a date", 0.0, 429, "Sun, 01 Mar 2026 08:00:45 GMT", 45s},
      {"the ask is capped", 0.0, 503, "600", 60s},
      {"a shorter ask keeps the back-off", 0.5, 503, "2", 7500ms},
      {"other statuses carry no ask", 0.0, 500, "30", 5s},
      {"nor does a failed exchange", 0.0, 0, "30", 5s},
      {"an unreadable ask is ignored", 0.0, 503, "soon", 5s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new policy for each row, so that each wait is that of a first failure.
    Fixture f;
    f.unit = c.unit;
    RetryPolicy policy = f.policy(10s, 60s);
    const nanoseconds wait = policy.failed(c.status, c.retryAfter);
    EXPECT_EQ(wait, c.want);
    EXPECT_EQ(policy.failures(), 1u);
    // One nanosecond short of the wait the policy still refuses; at exactly the wait it allows the
    // attempt.
    f.steadyNow += wait - 1ns;
    EXPECT_FALSE(policy.mayAttempt());
    f.steadyNow += 1ns;
    EXPECT_TRUE(policy.mayAttempt());
  }
}

TEST(RetryPolicy, FailuresInARowDoubleTheWaitAndASuccessStartsOver) {
  Fixture f;
  f.unit = 0.0;
  RetryPolicy policy = f.policy(1s, 8s);
  EXPECT_TRUE(policy.mayAttempt());
  // A draw of 0 gives half of each ceiling: 1, 2, 4, 8 and 8 s become 0.5, 1, 2, 4 and 4 s.
  for (nanoseconds want : {500ms, 1000ms, 2000ms, 4000ms, 4000ms}) {
    EXPECT_EQ(policy.failed(503, std::nullopt), want);
    f.steadyNow += want;
  }
  EXPECT_EQ(policy.failures(), 5u);
  policy.succeeded();
  EXPECT_EQ(policy.failures(), 0u);
  EXPECT_TRUE(policy.mayAttempt());
  EXPECT_EQ(policy.failed(503, std::nullopt), 500ms);
}

// A cap of 0 turns the policy off: even a 503 that asks for 120 s brings no wait, and failures are
// not counted.
TEST(RetryPolicy, WithoutACapEveryPassMayDeliver) {
  Fixture f;
  RetryPolicy policy = f.policy(5s, 0s);
  EXPECT_FALSE(policy.enabled());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(policy.failed(503, "120"), 0s);
  EXPECT_EQ(policy.failures(), 0u);
  EXPECT_TRUE(policy.mayAttempt());
}

TEST(RetryPolicy, TheSeededSourceSpreadsWaitsOverTheWholeJitterRange) {
  // With the cap equal to the interval the ceiling is 100 s, so the waits lie between 50 and 100
  // s.
  RetryPolicy policy(seconds{100}, seconds{100});
  nanoseconds least = nanoseconds::max();
  nanoseconds most = nanoseconds::zero();
  for (int i = 0; i < 1000; ++i) {
    policy.succeeded();
    const nanoseconds wait = policy.failed(0, std::nullopt);
    least = std::min(least, wait);
    most = std::max(most, wait);
  }
  EXPECT_GE(least, 50s);
  EXPECT_LE(most, 100s);
  // The outer tenths of the range must both be hit. For an even spread, the chance that 1000 draws
  // all miss one of them is 0.9^1000, about 10^-46.
  EXPECT_LT(least, 55s);
  EXPECT_GT(most, 95s);
}

TEST(WaitLine, RoundsTheWaitUp) {
  // 7.2 s is shown as 8, so the line never names a moment at which the policy would still refuse.
  EXPECT_EQ(waitLine(7200ms, 3), "다음 전송 시도 8초 후 (연속 실패 3회)");
  EXPECT_EQ(waitLine(300s, 12), "다음 전송 시도 300초 후 (연속 실패 12회)");
}

}  // namespace
}  // namespace verdanth::sender
