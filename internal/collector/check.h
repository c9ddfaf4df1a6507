#pragma once

#include <string>

#include "internal/payload/payload.h"

namespace verdanth::collector {

// What one service check found: "up", "down" or "degraded", and its
// metrics. A failed check is "down" with an "error" entry; nothing is
// reported any other way.
struct CheckResult {
  std::string status;
  payload::MetricsMap metrics;
};

}  // namespace verdanth::collector
