#include "internal/platform/os/journal.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <optional>

namespace verdanth::platform {
namespace {

std::optional<std::uint64_t> parseDecimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view journalPrefix(Priority priority) {
  switch (priority) {
    case Priority::kError: return "<3>";
    case Priority::kWarning: return "<4>";
    case Priority::kInfo: return "<6>";
  }
  return {};
}

bool isJournalStream(std::FILE* stream, std::string_view journalStream) {
  const auto colon = journalStream.find(':');
  if (colon == std::string_view::npos || stream == nullptr) return false;
  const auto device = parseDecimal(journalStream.substr(0, colon));
  const auto inode = parseDecimal(journalStream.substr(colon + 1));
  const int fd = ::fileno(stream);
  struct stat status {};
  if (!device || !inode || fd < 0 || ::fstat(fd, &status) != 0) return false;
  return status.st_dev == *device && status.st_ino == *inode;
}

}  // namespace verdanth::platform
