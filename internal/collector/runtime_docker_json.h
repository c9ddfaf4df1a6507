#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/os/error.h"

namespace verdanth::collector {

// The fields the agent reads from the container engine's two documents,
// named after the engine's JSON keys.

// GET /containers/<name>/json
struct dockerInspectJSON {
  struct HealthJSON {
    std::string Status;  // empty when the container has no health check
    bool operator==(const HealthJSON&) const = default;
  };
  struct StateJSON {
    std::string Status;  // the state word: "running", "exited", "paused", ...
    bool Running = false;
    HealthJSON Health;
    bool operator==(const StateJSON&) const = default;
  };
  struct ConfigJSON {
    std::string Image;
    bool operator==(const ConfigJSON&) const = default;
  };

  StateJSON State;
  ConfigJSON Config;
  std::int64_t RestartCount = 0;

  bool operator==(const dockerInspectJSON&) const = default;
};

// GET /containers/<name>/stats?stream=false
struct dockerStatsJSON {
  struct CPUUsageJSON {
    std::uint64_t TotalUsage = 0;
    std::vector<std::uint64_t> PercpuUsage;  // one entry per CPU; only the count matters
    bool operator==(const CPUUsageJSON&) const = default;
  };
  struct CPUStatsJSON {
    CPUUsageJSON CPUUsage;
    std::uint64_t SystemUsage = 0;
    std::uint32_t OnlineCPUs = 0;
    bool operator==(const CPUStatsJSON&) const = default;
  };
  struct MemoryStatsJSON {
    std::uint64_t Usage = 0;
    std::uint64_t Limit = 0;
    bool operator==(const MemoryStatsJSON&) const = default;
  };

  CPUStatsJSON CPUStats;
  // The previous sample: only its two totals are read.
  CPUStatsJSON PreCPUStats;
  MemoryStatsJSON MemoryStats;

  // The container's CPU use between the two samples, in percent of one CPU
  // times the CPU count; 0 unless both deltas are positive. Not rounded.
  [[nodiscard]] double cpuPercent() const;
  bool operator==(const dockerStatsJSON&) const = default;
};

// Decodes one engine document (a single JSON value) into `record`. Keys the
// record has no field for are ignored, a missing key or a JSON null leaves
// the field as it was, and a value of another JSON type than the field's
// fails the whole document: a negative, fractional or out-of-range number
// for an unsigned field, anything but an integer within the signed 64-bit
// range for RestartCount, anything but a string or a boolean where the field
// is one. A key given twice counts twice, so two objects under one key add
// up, field by field.
platform::Result<void> decodeDocument(std::string_view body, dockerInspectJSON& record);
platform::Result<void> decodeDocument(std::string_view body, dockerStatsJSON& record);

}  // namespace verdanth::collector
