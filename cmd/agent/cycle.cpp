/*
 * Builds a report from the collectors, hands it to delivery, and repeats that on the configured
 * schedule. Each turn of the loop sleeps first, then lets a requested service list be swapped in,
 * then collects and delivers, and last informs the service manager. Passes follow one another on
 * the calling thread, so they never overlap.
 */
#include "cmd/agent/cycle.h"

#include <ctime>

namespace verdanth::agent {

std::string formatTimestamp(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

payload::HostPayload collectReport(const Settings& settings, collector::SystemCollector& system,
                                   collector::CheckRunner& checks) {
  payload::HostPayload report;
  // Taken before sampling and checks, so the report carries the start of its pass however long the
  // checks run.
  report.CollectedAt = formatTimestamp(std::chrono::system_clock::now());
  report.System = system.Collect();
  report.Services = checks.collectAll();
  report.Hostname = settings.hostname;
  report.IpAddress = settings.ipAddress;
  report.OsInfo = settings.osInfo;
  return report;
}

void runPass(CycleParts& parts) { parts.delivery.deliver(collectReport(parts.settings, parts.system, parts.checks)); }

void runCycle(CycleParts& parts, BetweenPasses between) {
  const Settings& settings = parts.settings;
  const std::chrono::seconds interval(settings.intervalSec);
  const auto pass = [&] {
    between.reload.applyIfAsked(parts.checks);
    runPass(parts);
    between.manager.passDone(parts.delivery);
  };
  if (settings.collectSchedule == Schedule::Delay) {
    for (;;) {
      between.manager.sleepUntil(std::chrono::steady_clock::now() + interval);
      pass();
    }
  }
  auto slot = firstSlot(settings.collectSchedule, settings.hostname, interval, std::chrono::steady_clock::now(),
                        std::chrono::system_clock::now());
  for (;;) {
    between.manager.sleepUntil(slot);
    pass();
    // With a 5 s interval, a pass for slot 10 that ends at 17 has missed slot 15, so the next one
    // is 20.
    slot = nextSlot(slot, interval, std::chrono::steady_clock::now());
  }
}

}  // namespace verdanth::agent
