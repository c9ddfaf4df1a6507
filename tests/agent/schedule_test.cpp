#include "cmd/agent/schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace verdanth::agent {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const steady_clock::time_point kStart{5h};

TEST(ParseSchedule, KnowsThreeWords) {
  EXPECT_EQ(parseSchedule("delay"), Schedule::Delay);
  EXPECT_EQ(parseSchedule("rate"), Schedule::Rate);
  EXPECT_EQ(parseSchedule("splay"), Schedule::Splay);
  for (const char* other : {"", "Rate", "splay ", "fixed"}) EXPECT_EQ(parseSchedule(other), std::nullopt) << other;
}

// The phase must not depend on the library's own hash, which may change
// with a compiler or a machine: a restarted or rebuilt host keeps its place.
TEST(SplayPhase, IsTheSameOnEveryBuild) {
  EXPECT_EQ(splayPhase("web-01", 60s), 52117ms);
  EXPECT_EQ(splayPhase("", 1s), 342ms);
}

// Names as fleets number them, in the buckets of a histogram of the
// interval: none holds more than twice its share (the hosts of the fleet
// benchmark), or one and a half times with a thousand hosts.
TEST(SplayPhase, SpreadsNumberedHostsEvenly) {
  struct Case {
    const char* format;
    int hosts;
    seconds interval;
    double mostOverMean;
  };
  const Case cases[] = {
      {"fleet-%03d", 100, 1s, 2.0}, {"web-%04d", 1000, 10s, 1.5}, {"db%d.example.net", 1000, 5s, 1.5}};
  constexpr int kBuckets = 10;
  for (const Case& c : cases) {
    std::map<long long, int> buckets;
    for (int i = 1; i <= c.hosts; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, c.format, i);
      const milliseconds phase = splayPhase(name, c.interval);
      ASSERT_GE(phase, 0ms);
      ASSERT_LT(phase, c.interval);
      ++buckets[phase * kBuckets / c.interval];
    }
    int most = 0;
    for (const auto& [bucket, count] : buckets) most = std::max(most, count);
    EXPECT_LE(most, c.mostOverMean * c.hosts / kBuckets) << c.format;
  }
}

// Splay: the first pass falls where the wall clock, counted from the epoch,
// stands at the host's phase, within one interval from now; rate and delay
// wait one interval.
TEST(FirstSlot, FollowsTheWallClockPhaseOnlyForSplay) {
  const seconds interval = 60s;
  const milliseconds phase = splayPhase("web-01", interval);  // 52.117 s
  const sys_days day = sys_days{2026y / March / 1};
  struct Case {
    const char* name;
    Schedule schedule;
    system_clock::time_point wallNow;
    steady_clock::duration wait;
  };
  const Case cases[] = {
      {"rate", Schedule::Rate, day + 5s, 60s},
      {"delay", Schedule::Delay, day + 5s, 60s},
      {"before the phase", Schedule::Splay, day + 7min + 2s, phase - 2s},
      {"just before", Schedule::Splay, day + 7min + phase - 1ms, 1ms},
      {"at the phase: the next one", Schedule::Splay, day + 7min + phase, 60s},
      {"just after", Schedule::Splay, day + 7min + phase + 1ms, 60s - 1ms},
      {"before 1970", Schedule::Splay, system_clock::time_point{} - 60s * 1000 + 2s, phase - 2s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(firstSlot(c.schedule, "web-01", interval, kStart, c.wallNow) - kStart, c.wait) << c.name;
  }
}

// Started at any moment, a host's passes fall at the same point of the
// interval on the wall clock, so a restart keeps its place.
TEST(FirstSlot, ARestartedHostKeepsItsPhase) {
  const seconds interval = 10s;
  const sys_days day = sys_days{2026y / March / 1};
  const system_clock::time_point starts[] = {day + 1s, day + 4h + 3min + 7s + 250ms, day + 27h + 999ms};
  for (system_clock::time_point started : starts) {
    const auto wait = firstSlot(Schedule::Splay, "db-7", interval, kStart, started) - kStart;
    EXPECT_GT(wait, 0s);
    EXPECT_LE(wait, interval);
    const auto firstPass = started + wait;
    EXPECT_EQ(firstPass.time_since_epoch() % interval, splayPhase("db-7", interval));
  }
}

TEST(NextSlot, KeepsThePeriodAndSkipsWhatAnOverrunMissed) {
  const seconds interval = 3s;
  struct Case {
    const char* name;
    steady_clock::duration passEnded;  // after the slot
    steady_clock::duration next;
  };
  const Case cases[] = {
      {"a short pass", 1500ms, 3s},
      {"ended on the next slot", 3s, 3s},
      {"overran by a little", 3s + 1ms, 6s},
      {"overran three slots", 10s, 12s},
      {"ended before its slot (the clock is late)", -2s, 3s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nextSlot(kStart, interval, kStart + c.passEnded) - kStart, c.next) << c.name;
  }
}

TEST(NextSlot, SaturatesAtTheEndOfTheClock) {
  const auto last = steady_clock::time_point::max();
  EXPECT_EQ(nextSlot(last - 1s, 3s, last - 1s), last);
  EXPECT_EQ(firstSlot(Schedule::Rate, "h", seconds{9'223'372'036}, kStart, {}), last);
}

}  // namespace
}  // namespace verdanth::agent
