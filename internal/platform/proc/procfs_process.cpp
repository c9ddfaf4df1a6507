/*
 * Answers questions about single processes, such as name, owner, CPU use and memory, from text
 * files under a proc root, and walks descriptor links to find who holds a socket. ProcessTable
 * builds a path in path_, reads the file into buf_ and passes the text to a parser, so a view from
 * one read must be used or copied before the next. Parsers report unusable text through their
 * return value, which the table's methods turn into an empty optional. The socket functions keep
 * no state between calls and share one walk over a process's fd directory.
 */
#include "internal/platform/proc/procfs_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <utility>

#include "internal/platform/os/dir.h"
#include "internal/platform/os/file.h"
#include "internal/platform/proc/procfs_host.h"
#include "internal/platform/text/text.h"

namespace verdanth::platform {
namespace {

// Used for the CPU time sums; processCpuPercent divides starttime by its own integer 100, so the
// two must change together.
constexpr double kTicksPerSecond = 100;

// Fields of stat are counted from 1, the pid; the list after the command
// name's ")" starts at field 3.
constexpr std::size_t kFirstFieldAfterName = 3;
constexpr std::size_t kUtimeField = 14, kStimeField = 15, kStarttimeField = 22, kBlkioField = 42;

// Maps a field number to its slot: utime, field 14, is fields[11], and field 42 is fields[39], the
// last of the 40 slots. Reading a later field needs a larger array.
std::optional<std::uint64_t> statField(const std::string_view (&fields)[40], std::size_t count, std::size_t field) {
  const std::size_t at = field - kFirstFieldAfterName;
  if (at >= count) return std::nullopt;
  return parseU64(fields[at]);
}

// Where statx cannot tell: another device than the parent's, or the top of
// the tree.
bool looksMounted(const std::string& path, const struct statx& self) {
  struct statx parent {};
  if (::statx(AT_FDCWD, (path + "/..").c_str(), 0, STATX_INO, &parent) != 0) return false;
  const bool otherDevice = parent.stx_dev_major != self.stx_dev_major || parent.stx_dev_minor != self.stx_dev_minor;
  // On the same device, equal inodes mean that ".." led back to the directory itself, which
  // happens at the top of the tree.
  return otherDevice || parent.stx_ino == self.stx_ino;
}

}  // namespace

// --- parsers ---------------------------------------------------------------

std::string_view commName(std::string_view commText) {
  if (commText.ends_with('\n')) commText.remove_suffix(1);
  return commText;
}

std::string_view statusName(std::string_view statusText) {
  constexpr std::string_view kKey = "Name:";
  Lines lines(statusText);
  std::string_view line;
  while (lines.next(line)) {
    if (!line.starts_with(kKey)) continue;
    const auto tab = line.find('\t');
    // "Name:\tnginx" gives "nginx"; without a tab the text right after the key is taken.
    return trimBlanks(tab == std::string_view::npos ? line.substr(kKey.size()) : line.substr(tab + 1));
  }
  return {};
}

std::optional<std::uint32_t> statusEffectiveUid(std::string_view statusText) {
  constexpr std::string_view kKey = "Uid:";
  Lines lines(statusText);
  std::string_view line;
  while (lines.next(line)) {
    if (!line.starts_with(kKey)) continue;
    std::string_view ids[4];
    // The line lists the real, effective, saved and file system ids in that order, so "Uid: 1000 0
    // 0 0" gives 0. The first "Uid:" line decides; a bad value there ends the search.
    if (splitFields(line.substr(kKey.size()), ids) < 2) return std::nullopt;
    auto uid = parseU64(ids[1]);
    if (!uid || *uid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*uid);
  }
  return std::nullopt;
}

std::optional<std::string_view> firstArgumentName(std::string_view cmdline) {
  while (!cmdline.empty() && cmdline.back() == '\0') cmdline.remove_suffix(1);
  if (cmdline.empty()) return std::nullopt;
  // The NULs at the end are gone by now, so a lone argument has none left and find gives npos,
  // which makes substr take the whole text.
  std::string_view first = cmdline.substr(0, cmdline.find('\0'));
  while (first.size() > 1 && first.back() == '/') first.remove_suffix(1);
  const auto slash = first.rfind('/');
  // A path of slashes alone has been trimmed to "/" and is returned as it is, since cutting after
  // its slash would leave an empty name.
  return slash == std::string_view::npos || first.size() == 1 ? first : first.substr(slash + 1);
}

Result<ProcessTimes> parseProcessStat(std::string_view statText) {
  const auto close = statText.rfind(')');
  if (close == std::string_view::npos) return fail("stat: no \")\" after the command name");
  std::string_view fields[40];
  const std::size_t count = splitFields(statText.substr(close + 1), fields);
  auto utime = statField(fields, count, kUtimeField);
  auto stime = statField(fields, count, kStimeField);
  auto starttime = statField(fields, count, kStarttimeField);
  // These three are required, while the block I/O ticks fall back to 0, so a stat line that ends
  // before field 42 still parses.
  if (!utime || !stime || !starttime) return fail("stat: utime, stime or starttime missing or not a number");
  return ProcessTimes{*utime, *stime, *starttime, statField(fields, count, kBlkioField).value_or(0)};
}

Result<double> parseUptime(std::string_view uptimeText) {
  std::string_view first[1];
  if (splitFields(uptimeText, first) == 0) return fail("uptime: empty");
  auto seconds = parseFiniteDouble(first[0]);
  if (!seconds) return fail("uptime: not a number");
  return *seconds;
}

// Example: 410 ticks in all are 4.1 s. With now 5000.5 and uptime 1000.25, boot is 4000; a
// starttime of 98050 ticks adds 980, so the process was created at 4980. Elapsed is 20.5 s and the
// result 20 percent.
std::optional<double> processCpuPercent(const ProcessTimes& times, double uptimeSec, double now) {
  const double cpuSeconds =
      (static_cast<double>(times.utime) + static_cast<double>(times.stime) + static_cast<double>(times.blkioTicks)) /
      kTicksPerSecond;
  // Boot and start are placed in whole seconds, as the kernel's own boot
  // time is.
  const double boot = std::trunc(now - uptimeSec);
  constexpr double kLimit = 0x1p62;  // leaves room for the start offset below
  // Written as a negated "less than" so that NaN is refused along with huge values; converting
  // either to int64_t would be undefined.
  if (!(std::abs(boot) < kLimit)) return std::nullopt;
  const auto created = static_cast<std::int64_t>(boot) + static_cast<std::int64_t>(times.starttime / 100);
  const double elapsed = now - static_cast<double>(created);
  // Also guards the division: a process created in this very second can have an elapsed time of 0.
  if (!(elapsed > 0)) return 0.0;
  return 100 * cpuSeconds / elapsed;
}

Result<std::uint64_t> parseStatmResident(std::string_view statmText) {
  if (statmText.ends_with('\n')) statmText.remove_suffix(1);
  std::uint64_t resident = 0;
  // Takes one field per round and keeps the second: "2000 500 300 10 0 800 0" gives 500. Text
  // after the sixth field is not looked at.
  for (int field = 0; field < 6; ++field) {
    const auto space = statmText.find(' ');
    auto value = parseU64(statmText.substr(0, space));
    if (!value) return fail("statm: field " + std::to_string(field + 1) + " is not a number");
    if (field == 1) resident = *value;
    statmText = space == std::string_view::npos ? std::string_view() : statmText.substr(space + 1);
    // Running out of spaces is fine only at the sixth field, which may end the text.
    if (space == std::string_view::npos && field < 5) return fail("statm: fewer than six fields");
  }
  return resident;
}

// --- readers ---------------------------------------------------------------

Result<std::vector<std::int32_t>> listPids(const std::string& procRoot) {
  std::vector<std::int32_t> ids;
  auto listed = forEachEntry(procRoot, [&](std::string_view name) {
    if (auto pid = parseI32(name)) ids.push_back(*pid);
  });
  if (!listed) return std::unexpected(listed.error());
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool isMountPoint(const std::string& path) {
  struct statx self {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO, &self) != 0) return false;
  // The mask says whether the kernel reports this attribute at all. Without the check, a kernel
  // that doesn't know it would seem to answer "not a mount point".
  if ((self.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (self.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  return looksMounted(path, self);
}

ProcessTable::ProcessTable(std::string procRoot) : root_(std::move(procRoot)) {}

// The returned reference is to path_, so the next call overwrites it. An empty file name gives the
// process's own directory, which exists() needs.
const std::string& ProcessTable::pathOf(std::int32_t pid, std::string_view file) {
  path_.assign(root_).append("/").append(std::to_string(pid));
  if (!file.empty()) path_.append("/").append(file);
  return path_;
}

Result<std::string_view> ProcessTable::read(std::int32_t pid, std::string_view file) {
  return readSmallFile(pathOf(pid, file), buf_, kMaxProcFileBytes);
}

Result<std::string_view> ProcessTable::readHead(std::int32_t pid, std::string_view file) {
  return readFileHead(pathOf(pid, file), buf_, kMaxProcFileBytes);
}

bool ProcessTable::exists(std::int32_t pid) {
  // Must come before kill, where 0 and negative ids address process groups or every process rather
  // than one.
  if (pid <= 0) return false;
  // Decided on the first call with a positive pid and kept for the table's lifetime; a root
  // mounted or unmounted later goes unnoticed.
  if (!rootIsMountPoint_) rootIsMountPoint_ = isMountPoint(root_);
  if (*rootIsMountPoint_) {
    struct stat st {};
    return ::stat(pathOf(pid, "").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::optional<std::string> ProcessTable::name(std::int32_t pid) {
  constexpr std::size_t kCut = 15;  // the kernel keeps 15 bytes of a name
  if (auto comm = read(pid, "comm")) {
    std::string_view name = commName(*comm);
    // A comm of 15 bytes may be whole or cut, and the text alone can't tell, so it goes on to
    // status as an empty one does.
    if (!name.empty() && name.size() < kCut) return std::string(name);
  }
  auto status = read(pid, "status");
  if (!status) return std::nullopt;
  // Copied into a string because readHead below reuses buf_, which the view points into.
  std::string name(statusName(*status));
  if (name.size() < kCut) return name;
  // A cut name: the program's own file name may hold the rest. Only the
  // first argument matters, so a long argument list is read no further.
  auto cmdline = readHead(pid, "cmdline");
  if (!cmdline) return std::nullopt;
  // A full buffer without a NUL means the first argument may go on past the limit, so its last
  // path element can't be known.
  const bool cutShort = cmdline->size() == kMaxProcFileBytes && cmdline->find('\0') == std::string_view::npos;
  if (cutShort) return std::nullopt;
  auto full = firstArgumentName(*cmdline);
  // The prefix test keeps out arguments that don't belong to the name, such as an interpreter's
  // path for a script. An empty cmdline also ends in the status name.
  if (full && full->starts_with(name)) return std::string(*full);
  return name;
}

std::optional<std::uint32_t> ProcessTable::effectiveUid(std::int32_t pid) {
  auto status = read(pid, "status");
  if (!status) return std::nullopt;
  return statusEffectiveUid(*status);
}

std::optional<double> ProcessTable::cpuPercent(std::int32_t pid, std::chrono::system_clock::time_point now) {
  auto stat = read(pid, "stat");
  if (!stat) return std::nullopt;
  // The times are plain numbers, so they outlive the stat text that reading uptime into the same
  // buf_ replaces.
  auto times = parseProcessStat(*stat);
  if (!times) return std::nullopt;
  auto uptimeText = readSmallFile(root_ + "/uptime", buf_, kMaxProcFileBytes);
  if (!uptimeText) return std::nullopt;
  auto uptime = parseUptime(*uptimeText);
  if (!uptime) return std::nullopt;
  return processCpuPercent(*times, *uptime, std::chrono::duration<double>(now.time_since_epoch()).count());
}

std::optional<std::uint64_t> ProcessTable::residentBytes(std::int32_t pid) {
  auto statm = read(pid, "statm");
  if (!statm) return std::nullopt;
  auto pages = parseStatmResident(*statm);
  if (!pages) return std::nullopt;
  const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // Checked by division before multiplying, so the product can't wrap. With 4096-byte pages, 500
  // pages give 2048000 bytes.
  if (*pages > std::numeric_limits<std::uint64_t>::max() / pageSize) return std::nullopt;
  return *pages * pageSize;
}

namespace {

// Hands every socket descriptor of the process whose fd directory the
// reader lists to visit, until it returns false; false then.
bool visitSocketDescriptors(DirReader& descriptors, std::int32_t pid, const SocketDescriptorVisitor& visit) {
  constexpr std::string_view kPrefix = "socket:[";
  char link[4096];  // a link target never reaches a page
  std::string_view fd;
  while (descriptors.next(fd)) {
    const ssize_t n = ::readlinkat(descriptors.fd(), fd.data(), link, sizeof link);
    // readlinkat adds no NUL and cuts silently, so a result that fills the buffer may be
    // incomplete. A failed read, as for a descriptor closed meanwhile, skips just that entry.
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof link) continue;
    const std::string_view target(link, static_cast<std::size_t>(n));
    if (!target.starts_with(kPrefix) || !target.ends_with(']')) continue;
    // "socket:[84189]" has 14 characters; less the 8 of the prefix and the bracket, the 5 of
    // "84189" remain.
    if (!visit(pid, target.substr(kPrefix.size(), target.size() - kPrefix.size() - 1))) return false;
  }
  return true;
}

}  // namespace

Result<void> forEachSocketDescriptor(const std::string& procRoot, const SocketDescriptorVisitor& visit) {
  auto root = openDir(AT_FDCWD, procRoot.c_str());
  if (!root) return std::unexpected(root.error());
  DirReader processes;
  processes.reset(std::move(*root));
  DirReader descriptors;
  std::string fdDir;
  std::string_view entry;
  while (processes.next(entry)) {
    auto pid = parseI32(entry);
    if (!pid) continue;
    fdDir.assign(entry).append("/fd");
    // Opened relative to the root's own descriptor, so fdDir holds just "1234/fd".
    auto dir = openDir(processes.fd(), fdDir.c_str());
    if (!dir) continue;
    descriptors.reset(std::move(*dir));
    // A visitor that ends the walk early has what it wanted, so this is success.
    if (!visitSocketDescriptors(descriptors, *pid, visit)) return {};
  }
  // next returns false at the end and on a failure alike; only error() tells them apart.
  if (processes.error() != 0) return std::unexpected(osError("read", procRoot, processes.error()));
  return {};
}

Result<bool> holdsSocket(const std::string& procRoot, std::int32_t pid, std::string_view inode) {
  const std::string fdDir = procRoot + "/" + std::to_string(pid) + "/fd";
  auto dir = openDir(AT_FDCWD, fdDir.c_str());
  if (!dir) return std::unexpected(dir.error());
  DirReader descriptors;
  descriptors.reset(std::move(*dir));
  bool holds = false;
  visitSocketDescriptors(descriptors, pid, [&](std::int32_t, std::string_view held) {
    // Each call overwrites holds, so the walk must stop at the first match or a later socket would
    // reset it to false.
    holds = held == inode;
    return !holds;
  });
  return holds;
}

}  // namespace verdanth::platform
