#pragma once

#include <chrono>
#include <utility>

#include "internal/platform/os/service_notify.h"
#include "internal/sender/delivery.h"

namespace verdanth::agent {

// What the loop tells the service manager, when one listens (NOTIFY_SOCKET):
// ready once, a status line after each pass, and a watchdog ping at least
// every half watchdog timeout while the loop turns. Pings come from the loop
// alone, never from a thread of their own, so a loop that stops turning
// stops them and the manager restarts the agent. Without a manager every
// call but the sleep does nothing.
//
// Threads: used from the cycle's thread only.
class ManagerLink {
 public:
  explicit ManagerLink(platform::ServiceNotifier notifier) : notifier_(std::move(notifier)) {}

  void ready() const;

  // The status after a pass (the last delivery, what is held, what the
  // bound dropped), and a ping.
  void passDone(const sender::Delivery& delivery) const;

  // Sleeps until `until`, waking to ping as often as the watchdog wants.
  void sleepUntil(std::chrono::steady_clock::time_point until) const;

 private:
  platform::ServiceNotifier notifier_;
};

}  // namespace verdanth::agent
