#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace verdanth::agent {

// When passes start. Delay sleeps the interval after each pass, so the
// period is the interval plus the pass. Rate and Splay keep a fixed period
// on the steady clock; Rate counts it from start-up, Splay from a phase of
// the wall clock that the host's name decides.
enum class Schedule { Delay, Rate, Splay };

// "delay", "rate" or "splay"; any other word names none.
std::optional<Schedule> parseSchedule(std::string_view word);

// This host's place in the interval, from a hash of its name that stays the
// same across restarts, builds and machines: hosts started together spread
// evenly over the interval, and a restarted host keeps its place.
std::chrono::milliseconds splayPhase(std::string_view hostname, std::chrono::seconds interval);

// The first pass of a fixed-period schedule: one interval after start-up
// for Rate; for Splay the next moment, within one interval, at which the
// wall clock since the epoch stands at the host's phase, as a point of the
// steady clock (from then on only the steady clock counts, so a step of the
// wall clock does not move passes).
std::chrono::steady_clock::time_point firstSlot(Schedule schedule, std::string_view hostname,
                                                std::chrono::seconds interval,
                                                std::chrono::steady_clock::time_point steadyNow,
                                                std::chrono::system_clock::time_point wallNow);

// The slot after `slot` once a pass has ended at `now`: one interval on,
// or, when the pass overran, the first slot still ahead; the slots it
// missed are skipped, never made up in a burst.
std::chrono::steady_clock::time_point nextSlot(std::chrono::steady_clock::time_point slot,
                                               std::chrono::seconds interval,
                                               std::chrono::steady_clock::time_point now);

}  // namespace verdanth::agent
