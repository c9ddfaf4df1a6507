#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "internal/payload/payload.h"
#include "internal/platform/os/error.h"
#include "internal/platform/os/log.h"
#include "internal/sender/report_store.h"

namespace verdanth::sender {

// The backlog kept on disk as well as in memory: the same bound and order as
// Buffer, but each report is encoded once, at its push, stored before its
// first attempt and removed after it was accepted, so a report held when the
// process is killed is sent by the next one, as the same bytes.
//
// Storing can fail at run time (a full disk, a read-only remount): the
// report is then held in memory only, one log line says so, and one more
// when storing works again. Used by one thread only.
class DiskBacklog {
 public:
  DiskBacklog(ReportStore store, std::int64_t max, platform::ProcessLog& log)
      : store_(std::move(store)), max_(max), log_(&log) {}

  struct Loaded {
    std::size_t held = 0;     // reports taken into the backlog
    std::size_t dropped = 0;  // the oldest beyond the bound, removed
  };
  // Takes the reports a previous process stored, oldest first, within the
  // bound. Entries that are not whole reports are moved aside, one log line
  // each. Called once, before the first push.
  platform::Result<Loaded> Load();

  void Push(const payload::HostPayload& report);
  [[nodiscard]] std::size_t Len() const { return items_.size(); }

  // Hands each held report's bytes (std::string_view) to send, oldest first,
  // forgetting each one accepted; the first failure stops the flush and is
  // returned. A report that could not be encoded fails at its turn with the
  // encoding error, as it does in Buffer.
  template <typename SendFn>
  platform::Result<void> Flush(SendFn&& send) {
    while (!items_.empty()) {
      const Held& oldest = items_.front();
      if (oldest.unencodable) return std::unexpected(*oldest.unencodable);
      platform::Result<void> sent = send(std::string_view(oldest.body));
      if (!sent) return sent;
      forgetOldest();
    }
    return {};
  }

  [[nodiscard]] const ReportStore& store() const { return store_; }

 private:
  struct Held {
    std::string body;
    std::string file;  // empty: held in memory only
    std::optional<platform::Error> unencodable;
  };

  void forgetOldest();
  void trimToBound();
  // Logs the change when storing starts failing or works again.
  void noteStoring(const platform::Result<void>& outcome);

  ReportStore store_;
  std::int64_t max_;
  platform::ProcessLog* log_;
  std::deque<Held> items_;
  std::string encoded_;  // reused for every push
  bool storingFails_ = false;
};

}  // namespace verdanth::sender
