#pragma once

// Per-process files under a proc root: the process list, the existence
// check, the name (comm, status, cmdline), CPU times (stat), resident
// memory (statm) and the socket descriptors (fd links). Parsers are pure
// functions over a file's text; the readers only open and read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/os/error.h"

namespace verdanth::platform {

// --- parsers ---------------------------------------------------------------

// The text of comm without one trailing newline.
std::string_view commName(std::string_view commText);

// The value of the "Name:" line of status (the part after the tab), without
// surrounding spaces and tabs; empty when there is no such line.
std::string_view statusName(std::string_view statusText);

// The effective user id: the second value of the "Uid:" line of status.
std::optional<std::uint32_t> statusEffectiveUid(std::string_view statusText);

// The last path element of the first argument in cmdline (arguments end in
// NUL bytes): "/usr/sbin/nginx" gives "nginx". No value when there is no
// first argument.
std::optional<std::string_view> firstArgumentName(std::string_view cmdline);

// Clock ticks (100 per second) from stat.
struct ProcessTimes {
  std::uint64_t utime = 0;       // field 14
  std::uint64_t stime = 0;       // field 15
  std::uint64_t starttime = 0;   // field 22, ticks after boot
  std::uint64_t blkioTicks = 0;  // field 42, delayacct_blkio_ticks; 0 when absent or not a number
  bool operator==(const ProcessTimes&) const = default;
};

// The command name in parentheses may hold spaces and ")", so the fields
// are counted after the last ")".
Result<ProcessTimes> parseProcessStat(std::string_view statText);

// Seconds since boot: the first value of uptime.
Result<double> parseUptime(std::string_view uptimeText);

// CPU use over the process's whole life in percent, at time `now` (seconds
// since the epoch): time on CPU, block I/O waits included, over the time
// since it started. Not divided by the CPUs, so four busy CPUs give about
// 400. A start at or after `now` gives 0; no value when the figures cannot
// be placed in time at all.
std::optional<double> processCpuPercent(const ProcessTimes& times, double uptimeSec, double now);

// Resident pages: the second of the space-separated fields of statm, the
// first six of which must be unsigned decimal numbers.
Result<std::uint64_t> parseStatmResident(std::string_view statmText);

// --- readers ---------------------------------------------------------------

// Names of the proc root's entries that are decimal 32-bit integers,
// ascending. Fails when the root cannot be listed.
Result<std::vector<std::int32_t>> listPids(const std::string& procRoot);

// True when path is where a file system is mounted. The kernel says so
// (statx's mount-root attribute, Linux 5.8 and later); before that, a path
// on another device than its parent, or that is its own parent, is one.
bool isMountPoint(const std::string& path);

// The processes under one proc root. Reads reuse one buffer; nothing is
// remembered of the processes between calls.
//
// Threads: one thread at a time (the buffer); each native check makes its
// own, so checks on different threads never share one.
class ProcessTable {
 public:
  explicit ProcessTable(std::string procRoot);

  // Whether process pid exists now. Under a proc root that is a mount point
  // (a proc file system) its directory tells; a proc root that is a plain
  // directory (a copy) says nothing about the running system, so the
  // process is asked with signal 0 (EPERM means it exists too). Ids of 0 or
  // less never exist.
  bool exists(std::int32_t pid);

  // The process name: comm when it is 1 to 14 bytes long (the kernel cuts
  // names at 15); else status's name, and when that is 15 bytes or more the
  // first argument's last path element if it begins with that name. No value
  // when status or a needed cmdline cannot be read.
  std::optional<std::string> name(std::int32_t pid);

  // The process's effective user id, from status, which anyone may read.
  std::optional<std::uint32_t> effectiveUid(std::int32_t pid);

  // processCpuPercent of the process at `now`, with the proc root's uptime.
  std::optional<double> cpuPercent(std::int32_t pid, std::chrono::system_clock::time_point now);

  // Resident memory in bytes.
  std::optional<std::uint64_t> residentBytes(std::int32_t pid);

 private:
  Result<std::string_view> read(std::int32_t pid, std::string_view file);
  Result<std::string_view> readHead(std::int32_t pid, std::string_view file);
  const std::string& pathOf(std::int32_t pid, std::string_view file);

  std::string root_;
  std::optional<bool> rootIsMountPoint_;
  std::string path_;
  std::string buf_;
};

// Called for each socket descriptor with the owning process and the socket's
// inode as its link shows it ("socket:[<inode>]"); returns false to end the
// walk.
using SocketDescriptorVisitor = std::function<bool(std::int32_t pid, std::string_view inode)>;

// Walks the open descriptors of every process under the proc root, the
// processes in the order the root lists them, and hands every descriptor
// that links to a socket to visit. A process whose descriptor directory
// cannot be read (another user's, or gone meanwhile) is passed over. Fails
// only when the proc root cannot be listed.
Result<void> forEachSocketDescriptor(const std::string& procRoot, const SocketDescriptorVisitor& visit);

// Whether process pid holds a descriptor of the socket whose inode is given
// as its link shows it. Fails when the process's descriptor directory
// cannot be read (another user's, or the process is gone).
Result<bool> holdsSocket(const std::string& procRoot, std::int32_t pid, std::string_view inode);

}  // namespace verdanth::platform
