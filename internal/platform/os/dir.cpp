#include "internal/platform/os/dir.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace verdanth::platform {

Result<UniqueFd> openDir(int atFd, const char* path) {
  UniqueFd fd(::openat(atFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(osError("open", path, errno));
  return fd;
}

void DirReader::reset(UniqueFd dir) {
  dir_ = std::move(dir);
  pos_ = end_ = 0;
  error_ = 0;
}

bool DirReader::next(std::string_view& name) {
  for (;;) {
    if (pos_ == end_) {
      if (!dir_.valid()) return false;
      ssize_t got = ::getdents64(dir_.get(), buf_, sizeof buf_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        error_ = got < 0 ? errno : 0;
        dir_ = UniqueFd();  // the listing is over either way
        return false;
      }
      pos_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    // The kernel lays the records out aligned; read each header by copy all
    // the same, so the code makes no aliasing assumption.
    dirent64 entry;
    const std::size_t header = offsetof(dirent64, d_name);
    std::memcpy(&entry, buf_ + pos_, header);
    if (entry.d_reclen <= header || entry.d_reclen > end_ - pos_) {
      error_ = EIO;  // a record that does not fit its batch: stop rather than read past it
      dir_ = UniqueFd();
      return false;
    }
    const char* entryName = buf_ + pos_ + header;
    pos_ += entry.d_reclen;
    name = std::string_view(entryName);
    type_ = entry.d_type;
    inode_ = entry.d_ino;
    if (name != "." && name != "..") return true;
  }
}

}  // namespace verdanth::platform
