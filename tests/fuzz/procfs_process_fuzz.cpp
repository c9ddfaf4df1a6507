// Arbitrary bytes into every per-process file parser: none may crash, and
// what they accept must hold together (a name within the text it came
// from, a CPU share that is a finite number and never negative).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/platform/proc/procfs_process.h"
#include "internal/platform/text/text.h"

namespace {

using namespace verdanth::platform;

void check(bool ok) {
  if (!ok) std::abort();
}

bool within(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  check(within(commName(text), text));
  const std::string_view status = statusName(text);
  check(within(status, text) && (status.empty() || (!isBlank(status.front()) && !isBlank(status.back()))));
  if (auto name = firstArgumentName(text)) check(within(*name, text) && name->find('\0') == std::string_view::npos);

  (void)parseStatmResident(text);

  // The stat line and the uptime from the two halves of the input.
  const auto half = text.size() / 2;
  auto times = parseProcessStat(text.substr(0, half));
  auto uptime = parseUptime(text.substr(half));
  if (times && uptime) {
    for (double now : {0.0, 1700000000.0, -1e300, 1e300}) {
      if (auto cpu = processCpuPercent(*times, *uptime, now)) check(std::isfinite(*cpu) && *cpu >= 0);
    }
  }
  return 0;
}
