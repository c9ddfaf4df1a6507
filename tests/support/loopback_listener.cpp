/*
 * Hands out loopback sockets and ports for connection tests. Both classes get their descriptor and
 * port from bindLoopback and hold the socket until destruction; only the listener goes on to call
 * listen.
 */
#include "tests/support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace verdanth::testsupport {
namespace {

// A TCP socket bound to 127.0.0.1 on a port the kernel picks.
int bindLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // sin_port is still 0 here, which asks the kernel for a free port; getsockname then writes the
  // chosen one into addr.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    throw std::runtime_error("loopback socket");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog) {
  fd_ = bindLoopback(port_);
  if (::listen(fd_, backlog) != 0) throw std::runtime_error("loopback listener");
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

// The listener closes on return, so another process may take the port afterwards.
int unusedLoopbackPort() {
  LoopbackListener listener;
  return listener.port();
}

RefusingPort::RefusingPort() { fd_ = bindLoopback(port_); }

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RefusingPort::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

}  // namespace verdanth::testsupport
