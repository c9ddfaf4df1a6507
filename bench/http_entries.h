#pragma once

// The entries of healthy HTTP checks, as a report of a host with several web
// services carries them.

#include <cstdint>
#include <string>

#include "internal/payload/payload.h"

namespace verdanth {

inline void addHttpEntries(payload::HostPayload& report, int count, std::int64_t latencyMs) {
  for (int i = 0; i < count; ++i) {
    payload::ServicePayload s;
    s.Type = "http";
    s.Name = "web-" + std::to_string(i);
    s.Runtime = "native";
    s.Status = "up";
    s.Metrics.set("latency_ms", latencyMs);
    s.Metrics.set("ok", true);
    s.Metrics.set("status_code", std::int64_t{200});
    report.Services.push_back(std::move(s));
  }
}

}  // namespace verdanth
