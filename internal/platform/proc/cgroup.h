#pragma once

// The unified (version 2) control-group hierarchy: where it is mounted, the
// group a kernel id names, and the processes of a group. A group's id, as
// the socket diagnostics give it, is the inode number of its directory. The
// kernel maps an id back to a directory only through open_by_handle_at,
// which needs CAP_DAC_READ_SEARCH, so the tree is searched for it instead:
// reading it needs no right at all.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/os/error.h"

namespace verdanth::platform {

// Where a search gives up: a host with more groups than this is not served.
inline constexpr std::size_t kMaxCgroupDirsSearched = 4096;

// Where the unified hierarchy is mounted under sysfsCgroup (the system's is
// /sys/fs/cgroup): that directory itself, or its "unified" beside the
// version 1 hierarchies. None where neither is one.
std::optional<std::string> unifiedCgroupRoot(const std::string& sysfsCgroup);

// The directory under root (root included) whose inode number is id. The
// tree is read breadth first, since a service's group lies a level or two
// down (system.slice/nginx.service), and at most maxDirs directories are
// read. Fails when none is found.
Result<std::string> findCgroupDir(const std::string& root, std::uint64_t id,
                                  std::size_t maxDirs = kMaxCgroupDirsSearched);

// The processes of a group, ascending: its cgroup.procs, which anyone may
// read, parsed by parseCgroupProcs.
Result<std::vector<std::int32_t>> cgroupProcs(const std::string& dir);

// One decimal id a line; a line that is not one fails the whole text.
Result<std::vector<std::int32_t>> parseCgroupProcs(std::string_view text);

}  // namespace verdanth::platform
