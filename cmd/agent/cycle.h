#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cmd/agent/settings.h"
#include "internal/collector/check_runner.h"
#include "internal/collector/system.h"
#include "internal/payload/payload.h"
#include "internal/platform/os/error.h"
#include "internal/platform/os/log.h"
#include "internal/sender/sender.h"

namespace verdanth::agent {

using SendFn = std::function<platform::Result<void>(const payload::HostPayload&)>;

// The report's time: UTC, RFC 3339, whole seconds ("2026-12-15T04:45:41Z").
std::string formatTimestamp(std::chrono::system_clock::time_point when);

// Hands the report to the backlog, delivers everything held oldest first,
// and writes the outcome to the log: the failure line with what is still
// held, or the re-sent line (when older reports went out too) and the
// success line.
void deliverReport(payload::HostPayload report, sender::Buffer& backlog, const SendFn& send, platform::ProcessLog& log);

// What one pass needs; all of it lives as long as the process.
struct CycleParts {
  const Settings& settings;
  collector::SystemCollector& system;
  collector::CheckRunner& checks;
  sender::Sender& sender;
  sender::Buffer& backlog;
  platform::ProcessLog& log;
};

// One pass after the sleep: timestamp, host sample, every service in list
// order, then delivery.
void runPass(CycleParts& parts);

// Sleeps the interval before every pass, forever.
[[noreturn]] void runCycle(CycleParts& parts);

}  // namespace verdanth::agent
