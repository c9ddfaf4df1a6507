#include "cmd/agent/schedule.h"

#include <algorithm>
#include <cstdint>

namespace verdanth::agent {
namespace {

using namespace std::chrono;
using Clock = steady_clock;

// FNV-1a over the name's bytes, then a 64-bit finaliser: FNV alone mixes
// the low bits, which the remainder keeps, poorly for names that differ in
// their last character only (web-01, web-02, ...).
std::uint64_t stableHash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 33;
  return hash;
}

// at + by, or the clock's last point when that lies beyond it.
Clock::time_point later(Clock::time_point at, Clock::duration by) {
  return at + std::min(by, Clock::time_point::max() - at);
}

}  // namespace

std::optional<Schedule> parseSchedule(std::string_view word) {
  if (word == "delay") return Schedule::Delay;
  if (word == "rate") return Schedule::Rate;
  if (word == "splay") return Schedule::Splay;
  return std::nullopt;
}

milliseconds splayPhase(std::string_view hostname, seconds interval) {
  const auto length = static_cast<std::uint64_t>(duration_cast<milliseconds>(interval).count());
  return milliseconds{static_cast<milliseconds::rep>(stableHash(hostname) % length)};
}

// The settings bound the interval so that its nanoseconds fit the clock.
Clock::time_point firstSlot(Schedule schedule, std::string_view hostname, seconds interval, Clock::time_point steadyNow,
                            system_clock::time_point wallNow) {
  const Clock::duration step = interval;
  if (schedule != Schedule::Splay) return later(steadyNow, step);
  Clock::duration into = duration_cast<Clock::duration>(wallNow.time_since_epoch()) % step;
  if (into < Clock::duration::zero()) into += step;  // a wall clock set before 1970
  Clock::duration wait = splayPhase(hostname, interval) - into;
  if (wait <= Clock::duration::zero()) wait += step;
  return later(steadyNow, wait);
}

Clock::time_point nextSlot(Clock::time_point slot, seconds interval, Clock::time_point now) {
  const Clock::duration step = interval;
  const Clock::time_point following = later(slot, step);
  if (now <= following) return following;
  const Clock::duration behind = now - following;
  return later(later(following, behind - behind % step), step);
}

}  // namespace verdanth::agent
