/*
 * Aborts, which the fuzzer reports as a crash, when the nginx status parser turns arbitrary bytes
 * into metrics that break the checks below.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/collector/nginx_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  verdanth::payload::MetricsMap metrics = verdanth::collector::parseNginxStatus(text);
  // Only the seven counters, and only as integers.
  if (metrics.size() > 7) std::abort();
  for (const auto& [key, value] : metrics) {
    // The variant's active type counts, so a double holding 3.0 would abort too.
    if (!std::holds_alternative<std::int64_t>(value.get())) std::abort();
    if (key != "active" && key != "reading" && key != "writing" && key != "waiting" && key != "accepts" &&
        key != "handled" && key != "requests") {
      std::abort();
    }
  }
  return 0;
}
