#include "internal/platform/os/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace verdanth::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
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

namespace {

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::unexpected<Error> tooLarge(const std::string& path, std::size_t cap) {
  return fail("read " + path + ": file larger than " + std::to_string(cap) + " bytes");
}

// The size of the open file, refused when it is not a regular file.
Result<std::size_t> regularSize(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(osError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(osError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("read " + path + ": not a regular file");
  return static_cast<std::size_t>(st.st_size);
}

Result<UniqueFd> openForReading(const std::string& path, FileKind kind) {
  UniqueFd fd(::open(path.c_str(), kReadFlags));
  if (!fd.valid()) return std::unexpected(osError("open", path, errno));
  if (kind == FileKind::RegularOnly) {
    if (auto size = regularSize(fd.get(), path); !size) return std::unexpected(size.error());
  }
  return fd;
}

// One read into buf[from, to), retried when a signal interrupts it; the
// bytes read, 0 at the end of the file.
Result<std::size_t> readSome(int fd, const std::string& path, std::string& buf, std::size_t from, std::size_t to) {
  for (;;) {
    ssize_t got = ::read(fd, buf.data() + from, to - from);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(osError("read", path, errno));
  }
}

// Reads up to limit bytes from the start of the file.
Result<std::string_view> readUpTo(int fd, const std::string& path, std::string& buf, std::size_t limit) {
  constexpr std::size_t kFirstChunk = 16 * 1024;
  if (buf.size() < std::min(limit, kFirstChunk)) buf.resize(std::min(limit, kFirstChunk));
  std::size_t used = 0;
  while (used < limit) {
    if (used == buf.size()) buf.resize(std::min(limit, buf.size() * 2));
    auto got = readSome(fd, path, buf, used, std::min(buf.size(), limit));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    used += *got;
  }
  return std::string_view(buf.data(), used);
}

}  // namespace

Result<std::string_view> readSmallFile(const std::string& path, std::string& buf, std::size_t cap, FileKind kind) {
  auto fd = openForReading(path, kind);
  if (!fd) return std::unexpected(fd.error());
  auto text = readUpTo(fd->get(), path, buf, cap + 1);  // one byte more tells "too large"
  if (text && text->size() > cap) return tooLarge(path, cap);
  return text;
}

Result<std::string_view> readRegularFileAt(int dirFd, std::string_view dirPath, const std::string& name,
                                           std::string& buf, std::size_t cap) {
  const std::string path = std::string(dirPath) + "/" + name;
  UniqueFd fd(::openat(dirFd, name.c_str(), kReadFlags | O_NOFOLLOW));
  if (!fd.valid() && errno == ELOOP) return fail("read " + path + ": a symbolic link");
  if (!fd.valid()) return std::unexpected(osError("open", path, errno));
  auto size = regularSize(fd.get(), path);
  if (!size) return std::unexpected(size.error());
  if (*size > cap) return tooLarge(path, cap);
  // The file may grow between the size and the read: the cap holds either way.
  auto text = readUpTo(fd.get(), path, buf, cap + 1);
  if (text && text->size() > cap) return tooLarge(path, cap);
  return text;
}

Result<std::string_view> readFileHead(const std::string& path, std::string& buf, std::size_t max) {
  auto fd = openForReading(path, FileKind::Any);
  if (!fd) return std::unexpected(fd.error());
  return readUpTo(fd->get(), path, buf, max);
}

Result<void> forEachLine(const std::string& path, std::string& buf, std::size_t maxLine,
                         const std::function<bool(std::string_view)>& fn) {
  auto fd = openForReading(path, FileKind::Any);
  if (!fd) return std::unexpected(fd.error());
  // Room for the longest line and its line feed; each read fills what an
  // unfinished line carried over leaves free.
  const std::size_t room = std::max<std::size_t>(maxLine + 1, 64 * 1024);
  if (buf.size() < room) buf.resize(room);
  std::size_t kept = 0;   // bytes of an unfinished line at the front of buf
  bool skipping = false;  // inside a line already known to be too long
  for (;;) {
    auto got = readSome(fd->get(), path, buf, kept, room);
    if (!got) return std::unexpected(got.error());
    std::string_view text(buf.data(), kept + *got);
    if (*got == 0) {
      if (!text.empty() && !skipping) fn(text);  // a last line without a line feed
      return {};
    }
    std::size_t start = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
      const bool fits = !std::exchange(skipping, false) && nl - start <= maxLine;
      if (fits && !fn(text.substr(start, nl - start))) return {};
      start = nl + 1;
    }
    kept = text.size() - start;
    if (kept > maxLine) {
      skipping = true;
      kept = 0;
    }
    std::memmove(buf.data(), buf.data() + start, kept);
  }
}

}  // namespace verdanth::platform
