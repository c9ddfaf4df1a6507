#include "cmd/agent/cycle.h"

#include <ctime>
#include <thread>

namespace verdanth::agent {

std::string formatTimestamp(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

void deliverReport(payload::HostPayload report, sender::Buffer& backlog, const SendFn& send,
                   platform::ProcessLog& log) {
  // The success line describes this report, which the backlog owns once pushed.
  const std::string hostname = report.Hostname;
  const auto services = static_cast<long long>(report.Services.size());
  const double cpu = report.System.CpuUsage;
  const double memory = report.System.MemoryUsage;

  backlog.Push(std::move(report));
  const auto pending = static_cast<long long>(backlog.Len());
  if (auto flushed = backlog.Flush(send); !flushed) {
    const auto priority =
        sender::refusesKey(flushed.error()) ? platform::Priority::kError : platform::Priority::kWarning;
    log.printf(priority, "전송 실패 (%lld건 보관, 복구 시 재전송): %s", static_cast<long long>(backlog.Len()),
               flushed.error().message.c_str());
    return;
  }
  if (pending > 1) log.printf(platform::Priority::kInfo, "밀린 페이로드 %lld건 재전송 완료", pending);
  log.printf(platform::Priority::kInfo, "전송 성공 (host=%s, services=%lld, CPU %.1f%%, MEM %.1f%%)", hostname.c_str(),
             services, cpu, memory);
}

void runPass(CycleParts& parts) {
  payload::HostPayload report;
  report.CollectedAt = formatTimestamp(std::chrono::system_clock::now());
  report.System = parts.system.Collect();
  report.Services = parts.checks.collectAll(parts.settings.services);
  report.Hostname = parts.settings.hostname;
  report.IpAddress = parts.settings.ipAddress;
  report.OsInfo = parts.settings.osInfo;

  deliverReport(
      std::move(report), parts.backlog, [&](const payload::HostPayload& held) { return parts.sender.Send(held); },
      parts.log);
}

void runCycle(CycleParts& parts) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(parts.settings.intervalSec));
    runPass(parts);
  }
}

}  // namespace verdanth::agent
