#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/os/error.h"

namespace verdanth::platform {

// An owned file or socket descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// "<op> <path>: <the system's text for err>", with err kept as the error's code.
Error osError(std::string_view op, std::string_view path, int err);

enum class FileKind {
  Any,          // kernel files: whatever open and read give
  RegularOnly,  // configuration: a pipe or a device could block or never end
};

// Reads a whole file into buf (reused between calls, never shrunk) and
// returns a view of it, valid until the next call with the same buf. The
// file is opened non-blocking, so a FIFO planted at the path cannot hang the
// caller. Fails when the file cannot be opened or read, holds more than cap
// bytes, or (RegularOnly) is not a regular file; a missing file fails with
// code ENOENT.
Result<std::string_view> readSmallFile(const std::string& path, std::string& buf, std::size_t cap,
                                       FileKind kind = FileKind::Any);

// Reads the file name inside the directory dirFd as readSmallFile does with
// RegularOnly, for a directory whose entries anyone with the directory's
// rights may have placed: a symbolic link is not opened, and the kind and
// the size (at most cap) are checked on the open descriptor before any byte
// is read. Errors name the file "<dirPath>/<name>".
Result<std::string_view> readRegularFileAt(int dirFd, std::string_view dirPath, const std::string& name,
                                           std::string& buf, std::size_t cap);

// The first max bytes of a file (all of it when shorter), read as
// readSmallFile reads; the rest of the file is left unread.
Result<std::string_view> readFileHead(const std::string& path, std::string& buf, std::size_t max);

// Hands every line of a file to fn in order, without its line feed (a last
// line without one counts too); fn returns false to stop. The file is read
// in pieces through buf (reused), so memory is bounded by maxLine, not by
// the file: a line longer than maxLine bytes is not one the caller reads,
// and is passed over.
Result<void> forEachLine(const std::string& path, std::string& buf, std::size_t maxLine,
                         const std::function<bool(std::string_view)>& fn);

}  // namespace verdanth::platform
