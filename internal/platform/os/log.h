#pragma once

#include <cstdio>

namespace verdanth::platform {

// The process log: one line per call, prefixed with the local date and time
// ("2026/12/15 04:45:41 "), written to a stream (standard error in the
// agent). Once discarded it stays silent for the life of the process.
class ProcessLog {
 public:
  explicit ProcessLog(std::FILE* out) : out_(out) {}

  void discard() { out_ = nullptr; }

  // printf-style message; the line feed is added.
  [[gnu::format(printf, 2, 3)]] void printf(const char* format, ...);

 private:
  std::FILE* out_;
};

}  // namespace verdanth::platform
