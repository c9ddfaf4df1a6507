#pragma once

// A directory that holds one user's private state (the backlog on disk):
// created 0700, refused when someone else could change what is in it, and
// written only so that a kill at any instant leaves either the old or the
// new content. Plain functions on descriptors; nothing here keeps state.

#include <string>
#include <string_view>

#include "internal/platform/os/error.h"
#include "internal/platform/os/file.h"

namespace verdanth::platform {

// Opens path as a directory, creating it and any missing parent with mode
// 0700. Refused: something other than a directory, a directory owned by
// another user, one that its group or others may write.
Result<UniqueFd> openPrivateDir(const std::string& path);

// Whether openPrivateDir(path) would succeed and the directory take files,
// without changing anything: an existing path must pass its checks and be
// writable; a missing one needs a nearest existing ancestor that is a
// directory this user may create entries in. No lock is tried, so an agent
// using the directory is not disturbed.
Result<void> checkPrivateDir(const std::string& path);

// Takes an exclusive lock on the file name inside dirFd (created 0600 when
// missing) and returns the descriptor that holds it; the lock ends when the
// descriptor is closed or the process ends, however it ends. A lock another
// process holds fails at once with code EWOULDBLOCK.
Result<UniqueFd> lockInDir(int dirFd, const char* name);

// Writes bytes as the file name inside dirFd (mode 0600, replacing one
// there), without flushing them to disk: the page cache outlives a kill of
// the process, not a power cut. A failure removes the file; a kill during
// the write can leave it cut short.
Result<void> writeNewFile(int dirFd, const std::string& name, std::string_view bytes);
// The suffix of a file written but not yet renamed into place.
inline constexpr std::string_view kTemporarySuffix = ".tmp";

// Whether two descriptors lead to the same file (device and inode).
bool sameFile(int a, int b);

// Moves the entry name of dirFd (a file of any kind, or a directory) into
// the sub-directory aside (created 0700), never replacing anything there: a
// taken name gets ".1", ".2", ... appended. Returns the new name relative to
// dirFd ("damaged/<name>"). An aside that exists is checked as
// openPrivateDir checks its directory (a symbolic link is followed to what
// it leads to), and nothing is moved into one that fails.
Result<std::string> moveAside(int dirFd, const std::string& name, const std::string& aside);

}  // namespace verdanth::platform
