/*
 * Owns file descriptors and reads whole small files into a buffer the caller supplies, with failed
 * system calls turned into errors that carry the operation, the path and the errno. UniqueFd
 * closes the descriptor on each return path. The returned view points into the caller's buffer, so
 * it holds only until that buffer changes.
 */
#include "internal/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace verdanth::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check a self-move would close the descriptor and keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Error osError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text.append(" ").append(path).append(": ").append(std::strerror(err));
  return Error{std::move(text), err};
}

Result<std::string_view> readSmallFile(const std::string& path, std::string& buf, std::size_t cap, FileKind kind) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(osError("open", path, errno));
  if (kind == FileKind::RegularOnly) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(osError("stat", path, errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(osError("read", path, EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("read " + path + ": not a regular file");
  }
  const std::size_t limit = cap + 1;  // one byte more tells "too large"
  constexpr std::size_t kFirstChunk = 16 * 1024;
  if (buf.size() < std::min(limit, kFirstChunk)) buf.resize(std::min(limit, kFirstChunk));
  std::size_t used = 0;
  while (used < limit) {
    // Doubles up to limit: with a cap of 40000, an empty buffer goes to 16384, 32768 and then
    // 40001 bytes.
    if (used == buf.size()) buf.resize(std::min(limit, buf.size() * 2));
    ssize_t got = ::read(fd.get(), buf.data() + used, std::min(buf.size(), limit) - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(osError("read", path, errno));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > cap) return fail("read " + path + ": file larger than " + std::to_string(cap) + " bytes");
  return std::string_view(buf.data(), used);
}

}  // namespace verdanth::platform
