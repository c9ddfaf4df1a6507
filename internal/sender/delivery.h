#pragma once

#include "internal/payload/payload.h"
#include "internal/platform/net/secrets.h"
#include "internal/platform/os/log.h"
#include "internal/sender/backlog.h"
#include "internal/sender/sender.h"

namespace verdanth::sender {

// How each pass's report reaches the server: pushed onto the backlog, then
// everything held posted oldest first, and the outcome written to the log.
// One lives as long as the process and owns the sender and the backlog.
//
// Threads: used from the cycle's thread only; not safe for concurrent use.
class Delivery {
 public:
  // secrets: hidden in the failure line, whose reason a client library or
  // a server words.
  Delivery(Sender sender, Backlog backlog, platform::ProcessLog& log, platform::Secrets secrets)
      : sender_(std::move(sender)), backlog_(std::move(backlog)), log_(&log), secrets_(std::move(secrets)) {}

  // Pushes the report and flushes the backlog, then writes the failure line
  // with what is still held, or the re-sent line (when older reports went
  // out too) and the success line.
  void deliver(const payload::HostPayload& report);

  [[nodiscard]] const Backlog& backlog() const { return backlog_; }

 private:
  Sender sender_;
  Backlog backlog_;
  platform::ProcessLog* log_;
  platform::Secrets secrets_;
};

}  // namespace verdanth::sender
