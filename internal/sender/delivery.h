#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

#include "internal/payload/payload.h"
#include "internal/platform/net/secrets.h"
#include "internal/platform/os/log.h"
#include "internal/sender/backlog.h"
#include "internal/sender/retry_policy.h"
#include "internal/sender/sender.h"

namespace verdanth::sender {

// How a fleet spares its server; the defaults post every pass, the whole
// backlog, and retry every failure.
struct DeliveryOptions {
  // When the next pass may post after failed ones (off with a cap of 0).
  RetryPolicy retry{std::chrono::seconds{0}, std::chrono::seconds{0}};
  // Above 0: a pass posts at most this many held reports besides one more.
  std::int64_t resendPerPass = 0;
  // Statuses whose report is taken out of the backlog instead of retried.
  std::set<long> dropStatus;
};

// How each pass's report reaches the server: pushed onto the backlog, then
// the held reports posted oldest first, and the outcome written to the log.
// One lives as long as the process and owns the sender and the backlog.
//
// Threads: used from the cycle's thread only; not safe for concurrent use.
class Delivery {
 public:
  // secrets: hidden in the failure line, whose reason a client library or
  // a server words.
  Delivery(Sender sender, Backlog backlog, platform::ProcessLog& log, platform::Secrets secrets,
           DeliveryOptions options = {})
      : sender_(std::move(sender)),
        backlog_(std::move(backlog)),
        log_(&log),
        secrets_(std::move(secrets)),
        options_(std::move(options)) {}

  // Pushes the report and, unless the retry policy still waits, flushes the
  // backlog within the pass's share. Writes the failure line with what is
  // still held (and the wait it starts), or, when the backlog is empty, the
  // re-sent line (when older reports went out too) and the success line, or
  // the paced line when reports are left for later passes. Then flushes to
  // disk what stays held.
  void deliver(const payload::HostPayload& report);

  [[nodiscard]] const Backlog& backlog() const { return backlog_; }
  // When the server last accepted a report; nothing before the first.
  [[nodiscard]] std::optional<std::chrono::system_clock::time_point> lastDelivered() const { return lastDelivered_; }

 private:
  struct Pass {
    platform::Result<void> outcome;
    long long accepted = 0;
    bool lastAccepted = false;  // the last report posted was taken
  };
  // Flushes the backlog and writes the outcome's lines.
  void post(const payload::HostPayload& report);
  // Posts held reports until the backlog is empty, a failure that is not
  // dropped, or the pass's share is spent.
  Pass flush();
  // How many more reports the pass may post once `posted` went out.
  [[nodiscard]] std::size_t postsLeft(std::size_t posted) const;
  void dropOldest(long status);
  void logFailure(const platform::Error& error);
  void logSuccess(const payload::HostPayload& report, const Pass& pass);

  Sender sender_;
  Backlog backlog_;
  platform::ProcessLog* log_;
  platform::Secrets secrets_;
  DeliveryOptions options_;
  std::optional<std::chrono::system_clock::time_point> lastDelivered_;
};

}  // namespace verdanth::sender
