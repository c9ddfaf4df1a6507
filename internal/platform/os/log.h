#pragma once

#include <cstdio>

#include "internal/platform/os/journal.h"

namespace verdanth::platform {

// The process log: one line per call, prefixed with the local date and time
// ("2026/12/15 04:45:41 "), written to a stream (standard error in the
// agent). When that stream is the journal, each line starts with its
// priority's prefix, which journald strips. Once discarded it stays silent
// for the life of the process.
//
// Threads: written from the cycle's thread only (checks never log), so it
// takes no lock.
class ProcessLog {
 public:
  explicit ProcessLog(std::FILE* out, bool journal = false) : out_(out), journal_(journal) {}

  void discard() { out_ = nullptr; }

  // printf-style message; the line feed is added.
  [[gnu::format(printf, 3, 4)]] void printf(Priority priority, const char* format, ...);

 private:
  std::FILE* out_;
  bool journal_;
};

}  // namespace verdanth::platform
