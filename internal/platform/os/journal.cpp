/*
 * Supports logging to the systemd journal by giving a line its priority marker and by telling
 * whether a stream leads to the journal.
 */
#include "internal/platform/os/journal.h"

#include <sys/stat.h>

#include "internal/platform/text/text.h"

namespace verdanth::platform {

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
  const auto device = parseU64(journalStream.substr(0, colon));
  const auto inode = parseU64(journalStream.substr(colon + 1));
  const int fd = ::fileno(stream);
  struct stat status {};
  if (!device || !inode || fd < 0 || ::fstat(fd, &status) != 0) return false;
  // Both numbers must match, since an inode number is unique only within its device: another file
  // system may hold a file with the same one.
  return status.st_dev == *device && status.st_ino == *inode;
}

}  // namespace verdanth::platform
