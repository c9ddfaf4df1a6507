#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "internal/platform/os/log.h"
#include "internal/sender/disk_backlog.h"
#include "internal/sender/sender.h"

namespace verdanth::agent {

// The backlog of the process: in memory only, or on disk as well.
using Backlog = std::variant<sender::Buffer, sender::DiskBacklog>;

// Without a directory (SEND_BUFFER_DIR unset or empty), the memory backlog
// and nothing else. With one, the disk backlog holding what a previous
// process stored, and one log line saying how many; a directory that cannot
// be used, or that another agent holds, leaves this process on the memory
// backlog for its whole life, with one line saying why.
Backlog openBacklog(const std::string& dir, std::int64_t max, platform::ProcessLog& log);

}  // namespace verdanth::agent
