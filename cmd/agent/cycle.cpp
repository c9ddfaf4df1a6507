#include "cmd/agent/cycle.h"

#include <ctime>
#include <thread>
#include <variant>

namespace verdanth::agent {

std::string formatTimestamp(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

void runPass(CycleParts& parts) {
  payload::HostPayload report;
  report.CollectedAt = formatTimestamp(std::chrono::system_clock::now());
  report.System = parts.system.Collect();
  report.Services = parts.checks.collectAll(parts.settings.services);
  report.Hostname = parts.settings.hostname;
  report.IpAddress = parts.settings.ipAddress;
  report.OsInfo = parts.settings.osInfo;

  // The memory backlog hands out reports, the disk backlog their stored bytes.
  std::visit(
      [&](auto& backlog) {
        deliverReport(
            std::move(report), backlog, [&](const auto& held) { return parts.sender.Send(held); }, parts.log,
            parts.secrets);
      },
      parts.backlog);
}

void runCycle(CycleParts& parts) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(parts.settings.intervalSec));
    runPass(parts);
  }
}

}  // namespace verdanth::agent
