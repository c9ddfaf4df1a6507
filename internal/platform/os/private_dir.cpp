#include "internal/platform/os/private_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace verdanth::platform {
namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
// Enough for any number of leftovers under one name; beyond it something is
// planting files faster than an operator would, and the entry stays put.
constexpr int kMaxAsideSuffix = 1000;

// mkdir -p with mode 0700; an existing entry is left to the checks after.
Result<void> makeDirs(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string parent = path.substr(0, slash);
    if (::mkdir(parent.c_str(), kDirMode) != 0 && errno != EEXIST) {
      return std::unexpected(osError("mkdir", parent, errno));
    }
  }
  if (::mkdir(path.c_str(), kDirMode) != 0 && errno != EEXIST) return std::unexpected(osError("mkdir", path, errno));
  return {};
}

Result<void> writeAll(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return std::unexpected(osError("write", path, errno));
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

// Opens path (relative to atFd) as a directory, following a symbolic link,
// and refuses one that another user owns or that its group or others may
// write.
Result<UniqueFd> openCheckedDir(int atFd, const std::string& path) {
  UniqueFd fd(::openat(atFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(osError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(osError("stat", path, errno));
  if (st.st_uid != ::geteuid()) return fail(path + ": owned by another user (uid " + std::to_string(st.st_uid) + ")");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(path + ": writable by group or others (mode " + mode + ")");
  }
  return fd;
}

// The nearest existing ancestor of a missing path must be a directory that
// takes new entries.
Result<void> checkCreatable(const std::string& path) {
  std::string ancestor = path;
  for (;;) {
    const std::size_t slash = ancestor.find_last_of('/');
    if (slash == std::string::npos) {
      ancestor = ".";
    } else {
      ancestor.resize(slash == 0 ? 1 : slash);
    }
    struct stat st {};
    if (::stat(ancestor.c_str(), &st) != 0) {
      if (errno == ENOENT && ancestor != "/" && ancestor != ".") continue;
      return std::unexpected(osError("stat", ancestor, errno));
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(osError("mkdir", path, ENOTDIR));
    if (::access(ancestor.c_str(), W_OK | X_OK) != 0) return std::unexpected(osError("mkdir", path, errno));
    return {};
  }
}

}  // namespace

Result<void> checkPrivateDir(const std::string& path) {
  if (path.empty()) return fail("empty directory path");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return checkCreatable(path);
    // Where openPrivateDir would fail: making the path.
    return std::unexpected(osError("mkdir", path, errno));
  }
  auto fd = openCheckedDir(AT_FDCWD, path);
  if (!fd) return std::unexpected(fd.error());
  if (::faccessat(fd->get(), ".", W_OK | X_OK, 0) != 0) return std::unexpected(osError("access", path, errno));
  return {};
}

Result<UniqueFd> openPrivateDir(const std::string& path) {
  if (path.empty()) return fail("empty directory path");
  if (auto made = makeDirs(path); !made) return std::unexpected(made.error());
  return openCheckedDir(AT_FDCWD, path);
}

Result<UniqueFd> lockInDir(int dirFd, const char* name) {
  UniqueFd fd(::openat(dirFd, name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode));
  if (!fd.valid()) return std::unexpected(osError("open", name, errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(osError("lock", name, errno));
  return fd;
}

Result<void> writeNewFile(int dirFd, const std::string& name, std::string_view bytes) {
  UniqueFd fd(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode));
  if (!fd.valid()) return std::unexpected(osError("open", name, errno));
  auto written = writeAll(fd.get(), name, bytes);
  if (!written) ::unlinkat(dirFd, name.c_str(), 0);
  return written;
}

bool sameFile(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

Result<std::string> moveAside(int dirFd, const std::string& name, const std::string& aside) {
  if (::mkdirat(dirFd, aside.c_str(), kDirMode) != 0 && errno != EEXIST) {
    return std::unexpected(osError("mkdir", aside, errno));
  }
  // What is moved aside must stay as private as where it came from, so the
  // aside directory passes the same checks, wherever a link makes it lead.
  auto asideFd = openCheckedDir(dirFd, aside);
  if (!asideFd) return std::unexpected(asideFd.error());
  std::string target = name;
  for (int suffix = 1; suffix <= kMaxAsideSuffix; ++suffix) {
    if (::renameat2(dirFd, name.c_str(), asideFd->get(), target.c_str(), RENAME_NOREPLACE) == 0) {
      return aside + "/" + target;
    }
    if (errno != EEXIST) return std::unexpected(osError("rename", name, errno));
    target = name + "." + std::to_string(suffix);
  }
  return std::unexpected(osError("rename", name, EEXIST));
}

}  // namespace verdanth::platform
