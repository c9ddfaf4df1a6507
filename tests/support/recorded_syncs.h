#pragma once

// A report store's flush to disk that flushes nothing and records what it
// was asked to flush, for the tests of when the backlog on disk pays for a
// flush.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "internal/sender/report_store.h"

namespace verdanth::testsupport {

class RecordedSyncs {
 public:
  // Each report file is recorded as the value of its field `key` (a text),
  // the directory as "directory".
  explicit RecordedSyncs(std::string key = "hostname") : key_(std::move(key)) {}

  sender::ReportStore::SyncFn fn() {
    return [this](int fd) {
      const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
      synced_.push_back(std::filesystem::is_directory(path)
                            ? "directory"
                            : nlohmann::json::parse(std::ifstream(path)).at(key_).get<std::string>());
      return 0;
    };
  }

  // What was flushed since the last call, in order.
  std::vector<std::string> take() { return std::exchange(synced_, {}); }

 private:
  std::string key_;
  std::vector<std::string> synced_;
};

}  // namespace verdanth::testsupport
