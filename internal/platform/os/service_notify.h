#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "internal/platform/os/file.h"

namespace verdanth::platform {

// The service manager's notification socket, named by NOTIFY_SOCKET when
// the manager waits for the process to say it is ready (a Type=notify unit):
// each message is one datagram of "KEY=value" lines (READY=1, STATUS=...,
// WATCHDOG=1).
//
// Written here rather than taken from the manager's client library: that
// would be one more shared library every host must carry, for a protocol
// that is a handful of lines and stable since it was published.
//
// A message that cannot be sent is dropped: the manager being away or slow
// must never hold up or stop the agent. The socket is non-blocking and
// sends never raise SIGPIPE.
//
// Threads: used from one thread only (the cycle's); not safe for
// concurrent use.
class ServiceNotifier {
 public:
  // Sends nothing, opens nothing.
  ServiceNotifier() = default;

  // From NOTIFY_SOCKET (a path, or "@" and the name of an abstract socket),
  // WATCHDOG_USEC and WATCHDOG_PID. Unset or unusable, the notifier sends
  // nothing and no socket is made.
  static ServiceNotifier fromEnvironment();

  [[nodiscard]] bool active() const { return socket_.valid(); }

  // Sends the lines as one datagram.
  void notify(std::string_view state) const;

  // How often the manager's watchdog wants WATCHDOG=1: half its timeout, so
  // that a late ping still comes in time. Nothing when no watchdog watches
  // this process.
  [[nodiscard]] std::optional<std::chrono::microseconds> pingEvery() const { return pingEvery_; }

 private:
  UniqueFd socket_;
  sockaddr_un address_{};
  socklen_t addressLength_ = 0;
  std::optional<std::chrono::microseconds> pingEvery_;
};

}  // namespace verdanth::platform
