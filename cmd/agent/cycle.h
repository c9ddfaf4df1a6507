#pragma once

#include <chrono>
#include <string>

#include "cmd/agent/manager_link.h"
#include "cmd/agent/reload.h"
#include "cmd/agent/settings.h"
#include "internal/collector/check_runner.h"
#include "internal/collector/system.h"
#include "internal/sender/delivery.h"

namespace verdanth::agent {

// The report's time: UTC, RFC 3339, whole seconds ("2026-12-15T04:45:41Z").
std::string formatTimestamp(std::chrono::system_clock::time_point when);

// What one pass needs; all of it lives as long as the process.
struct CycleParts {
  const Settings& settings;
  collector::SystemCollector& system;
  collector::CheckRunner& checks;
  sender::Delivery& delivery;
};

// The report of one pass: timestamp, host sample, every service in list
// order.
payload::HostPayload collectReport(const Settings& settings, collector::SystemCollector& system,
                                   collector::CheckRunner& checks);

// One pass after the sleep: the report, then delivery.
void runPass(CycleParts& parts);

// The loop's work around its passes: the service list re-read when asked,
// just before a pass, and the service manager kept informed.
struct BetweenPasses {
  ServiceListReload& reload;
  ManagerLink& manager;
};

// Runs passes forever: the interval slept before each one, or with a fixed
// period, on the slots of the settings' schedule.
[[noreturn]] void runCycle(CycleParts& parts, BetweenPasses between);

}  // namespace verdanth::agent
