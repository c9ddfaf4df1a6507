#pragma once

// Processes a test starts to stand for native services: listeners on free
// loopback ports and renamed copies of a program. Each is killed (SIGKILL,
// by its pid) and reaped when its owner goes away, and dies with the test
// process should that end first.

#include <sys/types.h>

#include <string>
#include <vector>

namespace verdanth::testsupport {

class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid = -1) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// fork(), with a child that dies with the process that forked it, whenever
// that happens. -1 when no child could be made.
pid_t forkTied();

// A child that holds fd and idles; the caller's copy is closed.
ChildProcess holdInChild(int fd);

// A child that holds a socket bound to 127.0.0.1 on a free port: a listening
// TCP socket (SOCK_STREAM) or a bound UDP socket (SOCK_DGRAM). The test
// process keeps no copy of it.
struct Listener {
  ChildProcess process;
  int port = 0;
};
Listener startListener(int type);

// A listening TCP socket held by a child and by a child of that child, as a
// server that forks its workers after opening its port.
struct SharedListener {
  ChildProcess parent;
  ChildProcess worker;
  int port = 0;
};
SharedListener startSharedListener();

// Copies `program` to `path` and runs it from there with `args`; returns
// once the copy is running (its process name is then the file's name, cut
// to 15 bytes).
ChildProcess startCopyOf(const std::string& program, const std::string& path, const std::vector<std::string>& args);

// A name no other process on the host has: prefix, then random letters.
std::string uniqueProcessName(const std::string& prefix, std::size_t letters);

}  // namespace verdanth::testsupport
