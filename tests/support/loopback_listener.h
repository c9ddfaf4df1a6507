#pragma once

// Loopback TCP endpoints for tests: something that accepts and never
// answers, and ports where nothing listens.

#include <string>

namespace verdanth::testsupport {

// A TCP listener on 127.0.0.1 with a kernel-chosen port, for probes that
// only need something to accept connections.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16);
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int unusedLoopbackPort();

// A port on 127.0.0.1 that refuses every connection: bound but not
// listening, and held for the object's life, so no one else takes it.
class RefusingPort {
 public:
  RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort();

  // "127.0.0.1:<port>"
  [[nodiscard]] std::string hostPort() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace verdanth::testsupport
