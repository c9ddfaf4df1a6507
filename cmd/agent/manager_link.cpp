/*
 * Reports the cycle's state to the service manager and cuts long sleeps into pieces so that
 * watchdog pings keep going out. sleepUntil covers the wait before a pass and passDone the moment
 * after it; nothing here pings while a pass is running.
 */
#include "cmd/agent/manager_link.h"

#include <algorithm>
#include <string>
#include <thread>

#include "cmd/agent/cycle.h"

namespace verdanth::agent {
namespace {

constexpr std::string_view kPing = "WATCHDOG=1";

// "STATUS=" and the status text after a pass.
std::string statusLine(const sender::Delivery& delivery) {
  const auto last = delivery.lastDelivered();
  return "STATUS=마지막 전송 " + (last ? formatTimestamp(*last) : std::string("없음")) + ", 보관 " +
         std::to_string(delivery.backlog().Len()) + "건, 한도 초과로 버림 " +
         std::to_string(delivery.backlog().droppedByBound()) + "건";
}

}  // namespace

void ManagerLink::ready() const { notifier_.notify("READY=1"); }

void ManagerLink::passDone(const sender::Delivery& delivery) const {
  if (!notifier_.active()) return;
  notifier_.notify(statusLine(delivery));
  if (notifier_.pingEvery()) notifier_.notify(kPing);
}

void ManagerLink::sleepUntil(std::chrono::steady_clock::time_point until) const {
  const auto every = notifier_.pingEvery();
  if (!every) {
    std::this_thread::sleep_until(until);
    return;
  }
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    // With 5 s to wait and a ping due every 2 s, this wakes at 2, 4 and 5 s and pings each time.
    std::this_thread::sleep_until(std::min(until, now + *every));
    notifier_.notify(kPing);
  }
}

}  // namespace verdanth::agent
