#pragma once

// A small valid report told apart by its host name, for the tests of what
// carries reports (the sender, the backlogs), where only which report it is
// matters.

#include <string>

#include "internal/payload/payload.h"

namespace verdanth::testsupport {

inline payload::HostPayload smallReport(std::string hostname) {
  payload::HostPayload report;
  report.Hostname = std::move(hostname);
  report.IpAddress = "10.0.0.5";
  report.OsInfo = "Linux";
  report.CollectedAt = "2024-05-01T03:04:05Z";
  report.System.CpuUsage = 12.5;
  return report;
}

}  // namespace verdanth::testsupport
