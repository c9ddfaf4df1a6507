// Feeds arbitrary bytes to the decoding of both container engine documents.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "internal/collector/runtime_docker_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  verdanth::collector::dockerInspectJSON inspect;
  // Both decoders get the same bytes, and either may refuse them without that being a failure.
  bool inspectDecoded = verdanth::collector::decodeDocument(body, inspect).has_value();
  verdanth::collector::dockerStatsJSON stats;
  bool statsDecoded = verdanth::collector::decodeDocument(body, stats).has_value();
  // Only well-formed JSON decodes.
  if ((inspectDecoded || statsDecoded) && !nlohmann::json::accept(body)) std::abort();
  // The percentage is computed only from a decoded document. Whatever counters it holds, including
  // zero or decreasing ones, the result must not be NaN, infinite or negative.
  if (statsDecoded) {
    double percent = stats.cpuPercent();
    if (!std::isfinite(percent) || percent < 0) std::abort();
  }
  return 0;
}
