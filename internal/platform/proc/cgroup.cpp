/*
 * Finds where the version 2 control-group tree is mounted, turns a group id into its directory by
 * walking that tree, and reads the process ids of a group. The root from unifiedCgroupRoot is what
 * findCgroupDir searches, and the directory it returns is what cgroupProcs takes. Nothing is
 * remembered between calls, so a search starts from the root each time.
 */
#include "internal/platform/proc/cgroup.h"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>

#include "internal/platform/os/dir.h"
#include "internal/platform/os/file.h"
#include "internal/platform/text/text.h"

namespace verdanth::platform {
namespace {

// Some 130,000 processes in one group: cgroup.procs of the root group of a
// very busy host.
constexpr std::size_t kMaxProcsBytes = 1 << 20;

// The file system type decides, not the path's name; a path that statfs cannot read counts as no.
bool isUnifiedHierarchy(const std::string& path) {
  struct statfs fs {};
  return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == CGROUP2_SUPER_MAGIC;
}

Error notFound(const std::string& root, std::uint64_t id) {
  return Error{"no control group with id " + std::to_string(id) + " under " + root, ENOENT};
}

}  // namespace

std::optional<std::string> unifiedCgroupRoot(const std::string& sysfsCgroup) {
  for (std::string path : {sysfsCgroup, sysfsCgroup + "/unified"}) {
    if (isUnifiedHierarchy(path)) return path;
  }
  return std::nullopt;
}

Result<std::string> findCgroupDir(const std::string& root, std::uint64_t id, std::size_t maxDirs) {
  struct stat st {};
  // The walk below compares only children, so the root is checked here; a root that cannot be read
  // fails with its own error, not as an unknown id.
  if (::stat(root.c_str(), &st) != 0) return std::unexpected(osError("stat", root, errno));
  if (st.st_ino == id) return root;
  std::deque<std::string> pending{root};
  std::size_t queued = 1;
  DirReader reader;
  while (!pending.empty()) {
    const std::string dir = std::move(pending.front());
    pending.pop_front();
    auto fd = openDir(AT_FDCWD, dir.c_str());
    if (!fd) continue;  // removed since it was listed
    reader.reset(std::move(*fd));
    std::string_view name;
    while (reader.next(name)) {
      if (reader.type() != DT_DIR) continue;
      std::string child = dir + "/" + std::string(name);
      if (reader.inode() == id) return child;
      // The cap limits descent, not comparison: once maxDirs directories are queued (root
      // included), further children are still matched by inode but never opened.
      if (queued < maxDirs) {
        pending.push_back(std::move(child));
        ++queued;
      }
    }
  }
  return std::unexpected(notFound(root, id));
}

Result<std::vector<std::int32_t>> cgroupProcs(const std::string& dir) {
  std::string buf;
  auto text = readSmallFile(dir + "/cgroup.procs", buf, kMaxProcsBytes);
  if (!text) return std::unexpected(text.error());
  return parseCgroupProcs(*text);
}

Result<std::vector<std::int32_t>> parseCgroupProcs(std::string_view text) {
  std::vector<std::int32_t> pids;
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    auto pid = parseI32(line);
    // One bad line, zero and negative ids included, fails the whole text, so a caller never gets a
    // partial list.
    if (!pid || *pid <= 0) return fail("cgroup.procs: not a process id: " + std::string(line));
    pids.push_back(*pid);
  }
  std::ranges::sort(pids);
  return pids;
}

}  // namespace verdanth::platform
