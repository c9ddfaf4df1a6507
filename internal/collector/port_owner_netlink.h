#pragma once

// The process behind a port as the kernel's socket diagnostics lead to it,
// without the right to read other users' descriptors: the kernel names each
// socket on the port with its inode, its user and its control group, and
// the group's cgroup.procs, which anyone may read, names its processes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/proc/procfs_process.h"

namespace verdanth::collector {

// How long the kernel may take to answer one lookup, all its requests
// together; it answers in microseconds.
inline constexpr std::chrono::milliseconds kNetlinkAnswerLimit{1000};

// Where the control-group file system is mounted.
inline constexpr std::string_view kSysfsCgroup = "/sys/fs/cgroup";

// The owner of the first socket on the port that has one, sockets in the
// order of the socket tables (TCP listeners over IPv4, then IPv6, then UDP
// sockets over IPv4, then IPv6). A socket's owner is the lowest process of
// its control group that is seen to hold it, where the process's
// descriptors can be read, or that runs as the socket's user, where they
// cannot. That second way is not taken in the root group, which holds every
// process of a host that sorts none into groups: a user's lowest process
// there says nothing about the service.
//
// 0 when the kernel knows no socket on the port (nor can one have a port
// past 65535). None when the kernel cannot be asked or a socket's owner
// cannot be told this way: a socket made in one group and handed to a
// process in another (a socket passed over a unix socket), a group whose
// processes all run as other users than the socket's (a server that
// dropped its privileges after binding), a socket made in the root group.
// The caller then searches the descriptors instead.
//
// procRoot is the agent's own /proc, whose pids are the kernel's.
std::optional<std::int32_t> findPortOwnerByNetlink(platform::ProcessTable& processes, const std::string& procRoot,
                                                   std::uint32_t port);

}  // namespace verdanth::collector
