#pragma once

// Directory listing straight from the kernel. The proc root is listed once
// per process per scan, so the listing skips what opendir adds (an fstat and
// a heap buffer per directory) and reuses one buffer for every directory.

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/os/error.h"
#include "internal/platform/os/file.h"

namespace verdanth::platform {

// Opens a directory for listing; path is relative to atFd unless absolute
// (AT_FDCWD for the working directory). The error is "open <path>: ...".
Result<UniqueFd> openDir(int atFd, const char* path);

// The entry names of one directory at a time, in the order the file system
// lists them. A reader is reset onto the next directory, keeping its buffer.
class DirReader {
 public:
  DirReader() = default;
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;

  void reset(UniqueFd dir);
  [[nodiscard]] int fd() const { return dir_.get(); }

  // The next name, "." and ".." left out; false at the end or when the
  // listing fails, error() telling which (0, or the errno). The name is
  // NUL-terminated (name.data() is a C string) and valid until the next call.
  bool next(std::string_view& name);
  [[nodiscard]] int error() const { return error_; }
  // The kind (DT_DIR, ...; DT_UNKNOWN where the file system does not say)
  // and the inode number of the name next() gave last.
  [[nodiscard]] unsigned char type() const { return type_; }
  [[nodiscard]] std::uint64_t inode() const { return inode_; }

 private:
  static constexpr std::size_t kBufferBytes = 8192;

  UniqueFd dir_;
  alignas(8) char buf_[kBufferBytes];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  int error_ = 0;
  unsigned char type_ = 0;
  std::uint64_t inode_ = 0;
};

// Hands every entry name of dir to fn, "." and ".." left out.
template <typename Fn>
Result<void> forEachEntry(const std::string& dir, Fn&& fn) {
  auto fd = openDir(AT_FDCWD, dir.c_str());
  if (!fd) return std::unexpected(fd.error());
  DirReader reader;
  reader.reset(std::move(*fd));
  std::string_view name;
  while (reader.next(name)) fn(name);
  if (reader.error() != 0) return std::unexpected(osError("read", dir, reader.error()));
  return {};
}

}  // namespace verdanth::platform
