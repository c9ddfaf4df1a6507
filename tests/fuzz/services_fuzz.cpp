// Feeds arbitrary bytes through the service list substitution and decoder,
// and every decoded entry through the texts built from it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/collector/check_kinds.h"
#include "internal/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // A fixed variable, so that a run can be replayed.
  auto lookup = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "A") return std::string("x\"y");
    return std::nullopt;
  };
  std::string expanded = verdanth::config::expandEnvVars(text, lookup);
  for (std::string_view input : {text, std::string_view(expanded)}) {
    auto services = verdanth::config::decodeServices(input);
    if (!services) continue;
    for (const auto& service : *services) {
      (void)verdanth::collector::bindService(service).Target();
      (void)service.PostgresDSN();
      (void)service.MySQLDSN();
    }
  }
  return 0;
}
