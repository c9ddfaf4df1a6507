#pragma once

#include <cstdio>
#include <string_view>

namespace verdanth::platform {

// How much a log line matters, as the kernel and syslog number it.
enum class Priority { kError = 3, kWarning = 4, kInfo = 6 };

// The prefix journald reads off the start of a line and keeps as the line's
// priority ("<4>"); only written to a stream that is the journal's.
std::string_view journalPrefix(Priority priority);

// Whether stream is the one systemd connected to the journal: systemd puts
// that stream's device and inode into JOURNAL_STREAM ("<device>:<inode>").
// An empty or malformed value, or a stream that cannot be asked, is not.
bool isJournalStream(std::FILE* stream, std::string_view journalStream);

}  // namespace verdanth::platform
