#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "internal/payload/payload.h"
#include "internal/platform/os/error.h"
#include "internal/platform/os/log.h"
#include "internal/sender/report_store.h"

namespace verdanth::sender {

// The reports not yet delivered, oldest first, at most `max` of them: a push
// beyond the bound drops the oldest. Each report is encoded once, at its
// push, and every attempt posts those bytes.
//
// With a report store (the backlog on disk), each report is also stored
// before its first attempt and removed once accepted, so a report held when
// the process is killed is sent by the next one, as the same bytes. It is
// flushed to disk only when it outlives the pass that made it (SyncHeld):
// most reports are accepted at their first attempt and never cost a flush.
// Storing can fail at run time (a full disk, a read-only remount): the
// report is then held in memory only, one log line says so, and one more
// when storing works again.
//
// Threads: used from the cycle's thread only; not safe for concurrent use.
class Backlog {
 public:
  // In memory only.
  explicit Backlog(std::int64_t max) : max_(max) {}
  // In memory and in store; log takes the lines about storing.
  Backlog(std::int64_t max, ReportStore store, platform::ProcessLog& log)
      : max_(max), store_(std::move(store)), log_(&log) {}

  struct Loaded {
    std::size_t held = 0;     // reports taken into the backlog
    std::size_t dropped = 0;  // the oldest beyond the bound, removed
  };
  // Takes the reports a previous process stored, oldest first, within the
  // bound. Entries that are not whole reports are moved aside, one log line
  // each. Called once, before the first push; without a store it finds
  // nothing.
  platform::Result<Loaded> Load();

  void Push(const payload::HostPayload& report);
  [[nodiscard]] std::size_t Len() const { return items_.size(); }
  // How many held reports pushes have dropped for the bound so far.
  [[nodiscard]] std::uint64_t droppedByBound() const { return droppedByBound_; }

  using SendFn = std::function<platform::Result<void>(std::string_view body)>;
  static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  // Hands the held reports' bytes to send, oldest first, at most `most` of
  // them, and forgets each one accepted. The first failure stops the flush
  // and is returned; that report and every newer one stay held in order. A
  // report that could not be encoded fails at its turn with the encoding
  // error, without a call to send.
  platform::Result<void> Flush(const SendFn& send, std::size_t most = kAll);
  // Commits every stored report still held that is not committed yet, and
  // syncs the directory, so that they survive a power cut; called as a
  // pass ends. Without such a report it costs nothing. A failure is logged
  // as storing failing, and is tried again at the next call.
  void SyncHeld();
  // Takes the oldest report out unsent, for good: its file is moved into the
  // store's damaged folder. Returns its bytes. The backlog must not be empty.
  std::string SetAsideOldest();

 private:
  struct Held {
    std::string body;
    std::string file;  // empty: held in memory only
    std::optional<platform::Error> unencodable;
    bool synced = false;  // the file is committed and its name synced
  };

  // Stores an encoded report when there is a store: the file it is in, or
  // empty when it is held in memory only.
  std::string storedFile(std::string_view body);
  void forgetOldest();
  void trimToBound();
  // Logs the change when storing starts failing or works again.
  void noteStoring(const platform::Result<void>& outcome);

  std::int64_t max_;
  std::optional<ReportStore> store_;
  platform::ProcessLog* log_ = nullptr;
  std::deque<Held> items_;
  std::string encoded_;  // reused for every push
  bool storingFails_ = false;
  std::uint64_t droppedByBound_ = 0;
};

// Without a directory (SEND_BUFFER_DIR unset or empty), the backlog in
// memory and nothing else. With one, the backlog on disk holding what a
// previous process stored, and one log line saying how many; a directory
// that cannot be used, or that another agent holds, leaves this process on
// the memory backlog for its whole life, with one line saying why.
Backlog openBacklog(const std::string& dir, std::int64_t max, platform::ProcessLog& log);

// The line for a backlog directory that cannot be used, and why.
std::string unusableDirLine(const std::string& dir, const std::string& reason);

}  // namespace verdanth::sender
