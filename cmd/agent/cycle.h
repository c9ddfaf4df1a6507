#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cmd/agent/backlog.h"
#include "cmd/agent/settings.h"
#include "internal/collector/check_runner.h"
#include "internal/collector/system.h"
#include "internal/payload/payload.h"
#include "internal/platform/net/secrets.h"
#include "internal/platform/os/error.h"
#include "internal/platform/os/log.h"
#include "internal/sender/sender.h"

namespace verdanth::agent {

using SendFn = std::function<platform::Result<void>(const payload::HostPayload&)>;

// The report's time: UTC, RFC 3339, whole seconds ("2026-12-15T04:45:41Z").
std::string formatTimestamp(std::chrono::system_clock::time_point when);

// Hands the report to the backlog, delivers everything held oldest first,
// and writes the outcome to the log: the failure line with what is still
// held (its reason without secrets), or the re-sent line (when older
// reports went out too) and the success line. Either backlog will do; send
// takes what its Flush hands out.
template <typename HeldReports, typename Send>
void deliverReport(payload::HostPayload report, HeldReports& backlog, Send&& send, platform::ProcessLog& log,
                   const platform::Secrets& secrets) {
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
               secrets.scrub(flushed.error().message).c_str());
    return;
  }
  if (pending > 1) log.printf(platform::Priority::kInfo, "밀린 페이로드 %lld건 재전송 완료", pending);
  log.printf(platform::Priority::kInfo, "전송 성공 (host=%s, services=%lld, CPU %.1f%%, MEM %.1f%%)", hostname.c_str(),
             services, cpu, memory);
}

// What one pass needs; all of it lives as long as the process.
struct CycleParts {
  const Settings& settings;
  collector::SystemCollector& system;
  collector::CheckRunner& checks;
  sender::Sender& sender;
  Backlog& backlog;
  platform::ProcessLog& log;
  const platform::Secrets& secrets;  // hidden in every log line
};

// One pass after the sleep: timestamp, host sample, every service in list
// order, then delivery.
void runPass(CycleParts& parts);

// Sleeps the interval before every pass, forever.
[[noreturn]] void runCycle(CycleParts& parts);

}  // namespace verdanth::agent
