/*
 * Feeds arbitrary bytes to the dotenv parser and two number parsers, aborting when a parser rule
 * is broken.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "internal/collector/numparse.h"
#include "internal/platform/os/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto entries = verdanth::platform::parseDotenv(text);
  if (entries) {
    // Names are unique, non-empty and never hold a separator or a line end.
    std::unordered_set<std::string_view> seen;
    // Taken by reference so that the views stored in seen outlast each pass of the loop.
    for (const auto& entry : *entries) {
      if (entry.name.empty() || !seen.insert(entry.name).second) std::abort();
      if (entry.name.find_first_of("=:\n\r") != std::string::npos) std::abort();
    }
  } else if (entries.error().message.rfind("line ", 0) != 0) {
    // A refused input must say which line was at fault.
    std::abort();
  }

  (void)verdanth::collector::atoiSafe(text);
  (void)verdanth::collector::atofSafe(text);
  return 0;
}
