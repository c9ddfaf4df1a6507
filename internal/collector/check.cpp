/*
 * Builds the failed-check result and turns two steady-clock readings into whole milliseconds.
 */
#include "internal/collector/check.h"

#include <utility>

namespace verdanth::collector {

CheckResult down(std::string error) {
  CheckResult result{std::string(kStatusDown), {}};
  result.metrics.set("error", std::move(error));
  return result;
}

std::int64_t latencyMs(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
  // Integer division drops the fraction: 1,999,999 ns gives 1.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1'000'000;
}

}  // namespace verdanth::collector
