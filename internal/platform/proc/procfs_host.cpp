/*
 * Turns the text of proc files and the results of sysinfo and statfs into CPU, memory, load,
 * network, disk and process figures. The parsing and calculating functions work only on what they
 * are passed; the HostStats methods fetch the input and hand it to them. HostStats keeps a read
 * buffer shared by its file reads, so the text of one read must be parsed before the next. It also
 * keeps the last CPU sample, since CPU use is the difference between two samples and each
 * measurement becomes the baseline of the following one.
 */
#include "internal/platform/proc/procfs_host.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "internal/platform/os/dir.h"
#include "internal/platform/proc/procfs_process.h"
#include "internal/platform/text/text.h"

namespace verdanth::platform {
namespace {

// Sums and products stick at the top instead of wrapping round to a small,
// plausible number; the collector then refuses the value as out of range.
std::uint64_t satAdd(std::uint64_t a, std::uint64_t b) {
  // Tested before adding: max - b cannot wrap, and a + b would wrap exactly when a is above it.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t satMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

std::string quoted(std::string_view s) {
  // A value of 40 bytes is shown whole; one of 41 or more is cut to 40 and gets the dots.
  constexpr std::size_t kShown = 40;  // enough to recognise, never a flood
  std::string out = "\"";
  out += s.substr(0, kShown);
  if (s.size() > kShown) out += "...";
  out += '"';
  return out;
}

// A load is a finite number that is not negative (-0 included): anything
// else sends the caller to sysinfo.
std::optional<double> parseLoad(std::string_view s) {
  auto v = parseFiniteDouble(s);
  // The sign bit is tested because -0.0 < 0 is false and would let a negative zero through.
  if (!v || std::signbit(*v)) return std::nullopt;
  return v;
}

// A meminfo value: digits once every " kB" is removed, in KiB, to bytes.
std::optional<std::uint64_t> parseMemValue(std::string_view value) {
  std::uint64_t v = 0;
  bool any = false;
  std::size_t i = 0;
  while (i < value.size()) {
    // The unit is skipped wherever it stands and may be absent: "16 kB" and "16" both give 16 *
    // 1024 = 16384.
    if (value.substr(i, 3) == " kB") {
      i += 3;
      continue;
    }
    char c = value[i];
    if (!isDigit(c)) return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Checked before multiplying: v * 10 + digit fits only while v is at most (max - digit) / 10,
    // and after a wrap the damage could not be seen.
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
    any = true;
    ++i;
  }
  // A value with no digit at all, such as an empty one, is refused rather than read as 0; the
  // second test keeps the multiplication by 1024 from wrapping.
  if (!any || v > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
  return v * 1024;
}

}  // namespace

// --- stat ------------------------------------------------------------------

Result<CpuTimes> parseCpuTimes(std::string_view statText) {
  // Only the first line is used; without a newline find returns npos and substr takes the whole
  // text.
  std::string_view line = statText.substr(0, statText.find('\n'));
  std::string_view f[11];
  std::size_t count = splitFields(line, f);
  // Eight fields are the label and the seven counters from user to softirq. Steal, guest and
  // guestNice may be missing, and then keep the values CpuTimes starts with.
  if (count < 8) return fail("stat: cpu line has " + std::to_string(count) + " fields, want at least 8");
  if (!f[0].starts_with("cpu")) return fail("stat: first line is not a cpu line: " + quoted(f[0]));
  CpuTimes t;
  double* slots[] = {&t.user, &t.nice,    &t.system, &t.idle,  &t.iowait,
                     &t.irq,  &t.softirq, &t.steal,  &t.guest, &t.guestNice};
  // The label is not a counter, hence the minus one: 8 fields fill 7 slots, 11 fill all 10. The
  // cap keeps the loop inside both arrays.
  std::size_t present = std::min<std::size_t>(count, 11) - 1;
  for (std::size_t i = 0; i < present; ++i) {
    // Ticks are stored as seconds: 250 ticks become 2.5.
    auto ticks = parseU64(f[i + 1]);
    if (!ticks) return fail("stat: cpu field " + std::to_string(i + 1) + " is not a number: " + quoted(f[i + 1]));
    *slots[i] = static_cast<double>(*ticks) / 100.0;  // USER_HZ, fixed at 100
  }
  return t;
}

std::optional<double> cpuBusyPercent(const std::optional<CpuTimes>& previous, const std::optional<CpuTimes>& current) {
  if (!previous || !current) return std::nullopt;
  const double busy0 = previous->busy(), busy1 = current->busy();
  const double total0 = previous->total(), total1 = current->total();
  // This test must come before the one on the total: when neither figure has moved the answer is
  // 0, not 100. Past both tests the divisor is positive. With busy going from 10 to 13 and total
  // from 100 to 112, the result is 100 * 3 / 12 = 25.
  if (busy1 <= busy0) return 0.0;
  if (total1 <= total0) return 100.0;
  // Busy time can grow by more than the total when an idle counter steps back: 3 over 2 would be
  // 150 percent, and is held at 100.
  return std::clamp(100 * (busy1 - busy0) / (total1 - total0), 0.0, 100.0);
}

std::optional<std::uint64_t> parseProcsRunning(std::string_view statText) {
  std::optional<std::uint64_t> running;
  Lines lines(statText);
  std::string_view line;
  while (lines.next(line)) {
    if (!line.starts_with("procs_running")) continue;  // cheap filter before splitting
    std::string_view f[2];
    // The prefix test above also lets longer names through, so the whole name is compared here.
    if (splitFields(line, f) != 2 || f[0] != "procs_running") continue;
    // A value that is not a number leaves running as it was, and a later good line replaces an
    // earlier one; with no good line the result is empty.
    if (auto v = parseU64(f[1])) running = v;
  }
  return running;
}

// --- meminfo ---------------------------------------------------------------

Result<MemInfo> parseMemInfo(std::string_view text) {
  MemInfo info;
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    auto colon = line.find(':');
    // Only lines with exactly one colon are considered; others are skipped without an error.
    if (colon == std::string_view::npos || line.find(':', colon + 1) != std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, colon));
    std::optional<std::uint64_t>* slot = nullptr;
    // Keys are compared whole, so "SwapCached" cannot fill the slot of "Cached". Unlisted keys are
    // passed over before their value is parsed, so only the five used here can fail the text. A
    // key that is absent leaves its slot empty, which is not an error.
    if (key == "MemTotal") {
      slot = &info.memTotal;
    } else if (key == "MemFree") {
      slot = &info.memFree;
    } else if (key == "Buffers") {
      slot = &info.buffers;
    } else if (key == "Cached") {
      slot = &info.cached;
    } else if (key == "SReclaimable") {
      slot = &info.sReclaimable;
    } else {
      continue;
    }
    std::string_view value = trim(line.substr(colon + 1));
    auto bytes = parseMemValue(value);
    if (!bytes) return fail("meminfo: " + std::string(key) + ": not a number: " + quoted(value));
    *slot = bytes;
  }
  return info;
}

VirtualMemory virtualMemoryFrom(const MemInfo& info) {
  VirtualMemory vm;
  vm.total = info.memTotal.value_or(0);
  const std::uint64_t free = info.memFree.value_or(0);
  const std::uint64_t cached = satAdd(info.cached.value_or(0), info.sReclaimable.value_or(0));
  // With total 1000, free 200, buffers 50, cached 300 and reclaimable 50, notUsed is 600 and used
  // is 400, or 40 percent. With cached at 900 the sum is 1200, beyond the total, so used becomes
  // 1000 - 200 = 800. The saturating sum keeps huge inputs on that second path instead of wrapping
  // to a small number.
  const std::uint64_t notUsed = satAdd(satAdd(free, info.buffers.value_or(0)), cached);
  if (notUsed <= vm.total) {
    vm.used = vm.total - notUsed;
  } else if (free <= vm.total) {
    // Reclaimable caches can be counted beyond the total (seen in some
    // containers); fall back to what free(1) does rather than wrap around.
    vm.used = vm.total - free;
  }
  // The total is 0 when MemTotal was missing, so the division has to be guarded.
  vm.usedPercent = vm.total == 0 ? 0 : static_cast<double>(vm.used) / static_cast<double>(vm.total) * 100;
  return vm;
}

// --- loadavg, sysinfo, statfs ------------------------------------------------

Result<LoadAvg> parseLoadAvg(std::string_view text) {
  // Only the three averages are wanted; what follows them on the line is not checked.
  std::string_view f[3];
  std::size_t count = splitFields(text, f);
  if (count < 3) return fail("loadavg: " + std::to_string(count) + " fields, want at least 3");
  LoadAvg load;
  double* slots[] = {&load.load1, &load.load5, &load.load15};
  for (int i = 0; i < 3; ++i) {
    auto v = parseLoad(f[i]);
    if (!v) return fail("loadavg: not a load: " + quoted(f[i]));
    *slots[i] = *v;
  }
  return load;
}

Result<SysInfo> readSysInfo() {
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return std::unexpected(osError("sysinfo", "", errno));
  SysInfo out;
  // A negative uptime would turn into a huge number in the unsigned cast, so it reads as 0.
  out.uptimeSec = si.uptime > 0 ? static_cast<std::uint64_t>(si.uptime) : 0;
  // The kernel gives loads as fixed-point numbers with 16 fractional bits: 98304 / 65536 is a load
  // of 1.5.
  out.loads.load1 = static_cast<double>(si.loads[0]) / 65536.0;
  out.loads.load5 = static_cast<double>(si.loads[1]) / 65536.0;
  out.loads.load15 = static_cast<double>(si.loads[2]) / 65536.0;
  return out;
}

FsUsage fsUsageFrom(std::uint64_t blockSize, std::uint64_t blocks, std::uint64_t freeBlocks,
                    std::uint64_t availBlocks) {
  FsUsage usage;
  usage.total = satMul(blockSize, blocks);
  // More free blocks than blocks would make the subtraction wrap, so used is 0 then. With
  // 4096-byte blocks, 100 in all, 30 free and 20 available, used is 70 blocks and the share is 70
  // / (70 + 20), about 77.8 percent, not the 70 percent that the total would give.
  usage.used = freeBlocks <= blocks ? satMul(blockSize, blocks - freeBlocks) : 0;
  // Root-reserved blocks count in the size but not in the share.
  const std::uint64_t divisor = satAdd(usage.used, satMul(blockSize, availBlocks));
  usage.usedPercent = divisor == 0 ? 0 : static_cast<double>(usage.used) / static_cast<double>(divisor) * 100;
  return usage;
}

Result<FsUsage> readFsUsage(const char* path) {
  struct statfs st {};
  if (::statfs(path, &st) != 0) return std::unexpected(osError("statfs", path, errno));
  return fsUsageFrom(static_cast<std::uint64_t>(st.f_bsize), st.f_blocks, st.f_bfree, st.f_bavail);
}

// --- net/dev, diskstats ----------------------------------------------------

Result<NetTotals> parseNetDev(std::string_view text) {
  Lines lines(text);
  std::string_view line;
  // The two heading lines must be there; a text with nothing after them is no error and gives the
  // totals unchanged from their start.
  for (int header = 0; header < 2; ++header) {
    if (!lines.next(line)) return fail("net/dev: fewer than two lines");
  }
  NetTotals sum;
  while (lines.next(line)) {
    // The last colon is taken because an interface name can itself hold one, as in "eth0:1", while
    // the counters hold none.
    auto colon = line.rfind(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trim(line.substr(0, colon));
    if (name.empty()) continue;
    std::string_view f[13];
    std::size_t count = splitFields(line.substr(colon + 1), f);
    if (count < 13) {
      return fail("net/dev: " + std::string(name) + ": " + std::to_string(count) + " counters, want at least 13");
    }
    // Received: bytes, packets, errs, drop, fifo; transmitted: the same at 9-13.
    std::uint64_t counters[13] = {};
    // Positions 5 to 7 are neither parsed nor checked. Of those listed, only 0 and 8, the byte
    // counts, enter the sums; the rest must still be numbers or the whole text fails.
    for (int i : {0, 1, 2, 3, 4, 8, 9, 10, 11, 12}) {
      auto v = parseU64(f[i]);
      if (!v) return fail("net/dev: " + std::string(name) + ": not a number: " + quoted(f[i]));
      counters[i] = *v;
    }
    // Every named interface is added, loopback included.
    sum.bytesRecv = satAdd(sum.bytesRecv, counters[0]);
    sum.bytesSent = satAdd(sum.bytesSent, counters[8]);
  }
  return sum;
}

namespace {

// Fields 3 to 14 of a diskstats line: the device name and its eleven
// counters, each converted in the one pass that walks it. Fields past the
// 14th (newer kernels write 18 or 20) are never looked at.
struct DiskLine {
  enum class Kind { kShort, kBadCounter, kCounters };
  Kind kind = Kind::kShort;  // kShort: under 14 fields, a line that does not count
  std::string_view name;
  std::string_view badCounter;  // the first one that is not a number
  std::uint64_t counters[11] = {};
};

DiskLine readDiskLine(std::string_view text) {
  DiskLine line;
  Fields fields(text);
  std::string_view field;
  // The first two fields, the device's major and minor numbers, are stepped over.
  if (!fields.next(field) || !fields.next(field) || !fields.next(line.name)) return line;
  std::optional<std::uint64_t> value;
  for (std::uint64_t& counter : line.counters) {
    // Running out of fields returns with kind still kShort, even after a bad counter. That is why
    // a bad counter is only noted and the loop goes on: a short line is skipped by the caller,
    // while a full line with a bad counter fails the parse.
    if (!fields.nextU64(field, value)) return line;
    if (!value && line.badCounter.empty()) line.badCounter = field;
    counter = value.value_or(0);
  }
  line.kind = line.badCounter.empty() ? DiskLine::Kind::kCounters : DiskLine::Kind::kBadCounter;
  return line;
}

}  // namespace

Result<std::vector<DiskCounters>> parseDiskStats(std::string_view text) {
  std::vector<DiskCounters> devices;
  // Where each name stands in devices: a host can list thousands of devices,
  // and searching the list for every line made the parse quadratic.
  std::unordered_map<std::string_view, std::size_t> positions;
  Lines lines(text);
  std::string_view textLine;
  while (lines.next(textLine)) {
    const DiskLine line = readDiskLine(textLine);
    if (line.kind == DiskLine::Kind::kShort) continue;
    if (line.kind == DiskLine::Kind::kBadCounter) {
      return fail("diskstats: " + std::string(line.name) + ": not a number: " + quoted(line.badCounter));
    }
    const auto& c = line.counters;
    // Because these lines are dropped before the lookup, an all-zero repeat of a name does not
    // overwrite the figures already stored for it.
    if (std::all_of(std::begin(c), std::end(c), [](std::uint64_t v) { return v == 0; })) continue;  // never used
    // The counters at 2 and 6 are sectors read and written, which diskstats counts in units of 512
    // bytes whatever the device's own sector size: 8 sectors are 4096 bytes.
    const std::uint64_t readBytes = satMul(c[2], 512), writeBytes = satMul(c[6], 512);
    // The size before the push is the index the new entry will get. A repeated name keeps its
    // first place in the list and takes the figures of the later line. The keys are views into
    // text, which outlasts the map.
    auto [at, added] = positions.try_emplace(line.name, devices.size());
    if (added) {
      devices.push_back(DiskCounters{std::string(line.name), readBytes, writeBytes});
    } else {
      devices[at->second].readBytes = readBytes;
      devices[at->second].writeBytes = writeBytes;
    }
  }
  return devices;
}

// --- the facility ----------------------------------------------------------

HostStats::HostStats(std::string procRoot, SysCalls calls)
    : root_(std::move(procRoot)),
      calls_(std::move(calls)),
      statPath_(root_ + "/stat"),
      meminfoPath_(root_ + "/meminfo"),
      loadavgPath_(root_ + "/loadavg"),
      netDevPath_(root_ + "/net/dev"),
      diskstatsPath_(root_ + "/diskstats") {
  // The first baseline, so that the first measurement covers the time since
  // start-up.
  auto first = cpuTimes();
  // If this read or parse fails the baseline stays empty, and the first measurement has no result
  // but sets the baseline for the next.
  if (first) cpuBaseline_ = *first;
}

Result<std::string_view> HostStats::read(const std::string& path) {
  // The file lands in buf_ and the result views it, so another read through this object
  // invalidates an earlier result.
  return readSmallFile(path, buf_, kMaxProcFileBytes);
}

Result<CpuTimes> HostStats::cpuTimes() {
  auto text = read(statPath_);
  if (!text) return std::unexpected(text.error());
  return parseCpuTimes(*text);
}

Result<StatSample> HostStats::stat() {
  auto text = read(statPath_);
  if (!text) return std::unexpected(text.error());
  StatSample sample;
  // A malformed cpu line leaves only cpu empty; the sample still succeeds, so the count of running
  // processes is not lost with it.
  if (auto cpu = parseCpuTimes(*text)) sample.cpu = *cpu;
  sample.running = parseProcsRunning(*text);
  return sample;
}

std::optional<double> HostStats::cpuPercent() { return cpuPercent(stat()); }

// Taking a sample from outside lets a caller pass one stat() result here and to procStats, so that
// the file is read once for both.
std::optional<double> HostStats::cpuPercent(const Result<StatSample>& stat) {
  std::optional<CpuTimes> current = stat ? stat->cpu : std::nullopt;
  // The baseline is replaced even by an empty sample. After good, failed, good, good, the failed
  // call and the one after it give nothing, and the fourth measures from the third, so no result
  // spans a gap.
  auto previous = std::exchange(cpuBaseline_, current);
  return cpuBusyPercent(previous, current);
}

Result<VirtualMemory> HostStats::virtualMemory() {
  auto text = read(meminfoPath_);
  if (!text) return VirtualMemory{};  // no meminfo at all reads as an empty machine
  auto info = parseMemInfo(*text);
  // Unlike a file that cannot be read, one that reads but does not parse is reported as an error.
  if (!info) return std::unexpected(info.error());
  return virtualMemoryFrom(*info);
}

Result<FsUsage> HostStats::fsUsage(const char* path) { return calls_.fsUsage(path); }

Result<LoadAvg> HostStats::loadAvg() {
  auto text = read(loadavgPath_);
  // A failed read and a failed parse are treated alike: both fall back to sysinfo. Only when that
  // fails too does the caller get an error, carrying both messages.
  Result<LoadAvg> fromFile = text ? parseLoadAvg(*text) : std::unexpected(text.error());
  if (fromFile) return fromFile;
  auto si = calls_.sysinfo();
  if (si) return si->loads;
  return fail(fromFile.error().message + "; " + si.error().message);
}

Result<std::uint64_t> HostStats::uptime() {
  auto si = calls_.sysinfo();
  if (!si) return std::unexpected(si.error());
  return si->uptimeSec;
}

Result<ProcStats> HostStats::procStats() { return procStats(stat()); }

Result<ProcStats> HostStats::procStats(const Result<StatSample>& stat) {
  // Without a stat sample the call fails before the directory is listed; a sample that merely
  // lacks procs_running counts as 0 running.
  if (!stat) return std::unexpected(stat.error());
  ProcStats stats;
  stats.running = stat->running.value_or(0);
  // Only process directories start with a digit in a proc root: the first
  // byte tells them apart without converting every name.
  auto listed = forEachEntry(root_, [&](std::string_view name) {
    if (isDigit(name.front())) ++stats.total;
  });
  if (!listed) return std::unexpected(listed.error());
  return stats;
}

Result<std::vector<std::int32_t>> HostStats::pids() { return listPids(root_); }

Result<NetTotals> HostStats::netTotals() {
  auto text = read(netDevPath_);
  if (!text) return std::unexpected(text.error());
  return parseNetDev(*text);
}

Result<std::vector<DiskCounters>> HostStats::diskCounters() {
  auto text = read(diskstatsPath_);
  if (!text) return std::unexpected(text.error());
  return parseDiskStats(*text);
}

}  // namespace verdanth::platform
