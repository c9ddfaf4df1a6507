// Arbitrary bytes into every proc-file parser: none may crash, and what they
// accept must hold together (finite figures, shares within 0..100, used
// memory within the total, one entry per disk name).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "internal/collector/system.h"
#include "internal/platform/proc/procfs_host.h"

namespace {

using namespace verdanth;

void check(bool ok) {
  if (!ok) std::abort();
}

bool isShare(double pct) { return std::isfinite(pct) && pct >= 0 && pct <= 100; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto cpu = platform::parseCpuTimes(text);
  if (cpu) check(std::isfinite(cpu->total()) && cpu->busy() <= cpu->total() + 1e-6 * cpu->total());
  // Two samples from the two halves of the input.
  const auto half = text.size() / 2;
  auto first = platform::parseCpuTimes(text.substr(0, half));
  auto second = platform::parseCpuTimes(text.substr(half));
  if (first && second) {
    auto pct = platform::cpuBusyPercent(*first, *second);
    check(pct.has_value() && isShare(*pct));
  }

  (void)platform::parseProcsRunning(text);

  if (auto info = platform::parseMemInfo(text)) {
    const auto vm = platform::virtualMemoryFrom(*info);
    check(vm.used <= vm.total && isShare(vm.usedPercent));
  }

  if (auto load = platform::parseLoadAvg(text)) {
    check(std::isfinite(load->load1) && std::isfinite(load->load5) && std::isfinite(load->load15));
  }

  (void)platform::parseNetDev(text);

  if (auto disks = platform::parseDiskStats(text)) {
    std::unordered_set<std::string_view> names;
    for (const auto& d : *disks) check(!d.name.empty() && names.insert(d.name).second);
  }

  // The hand-written matcher against the pattern it stands for; short names
  // only, as the regex engine recurses per character.
  if (size <= 24) {
    static const std::regex pattern(R"(^(?:[shvx][v]?d[a-z]+|nvme\d+n\d+|mmcblk\d+|md\d+|dm-\d+|disk\d+)$)");
    const std::string name(text);
    check(collector::isPhysicalDisk(name) == std::regex_match(name, pattern));
  }
  return 0;
}
