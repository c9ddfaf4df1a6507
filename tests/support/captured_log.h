#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/os/handle.h"
#include "internal/platform/os/log.h"

namespace verdanth::testsupport {

// Captures a process log, minus each line's date-time prefix (a journal
// priority prefix before it is kept).
class CapturedLog {
 public:
  explicit CapturedLog(bool journal = false)
      : file_(open_memstream(&data_, &size_)), log_(file_.get(), journal), journal_(journal) {}
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  ~CapturedLog() {
    file_.reset();  // flushes into data_, which the stream then no longer owns
    std::free(data_);
  }
  platform::ProcessLog& log() { return log_; }
  std::vector<std::string> lines() {
    std::fflush(file_.get());
    std::vector<std::string> out;
    std::istringstream in(std::string(data_, size_));
    const std::size_t priority = journal_ ? 3 : 0;
    for (std::string line; std::getline(in, line);)
      out.push_back(line.substr(0, priority) + line.substr(priority + 20));
    return out;
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  platform::Handle<std::FILE, ::fclose> file_;
  platform::ProcessLog log_;
  bool journal_;
};

}  // namespace verdanth::testsupport
