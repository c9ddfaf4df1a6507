/*
 * Runs a scripted stream server inside the test process, over loopback TCP or a unix socket. The
 * constructors make the wake pipe and the listening socket before they start the accept thread,
 * which gives each connection a slot and a thread of its own to run the script. One mutex guards
 * the slots and the stop flags, and one condition variable announces both new connections and
 * stopping. stop() ends the accept loop first, then shuts down the sockets still open, then joins
 * the script threads.
 */
#include "tests/support/tcp_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <utility>

namespace verdanth::testsupport {
namespace {

[[noreturn]] void setupFailed(const char* what) {
  throw std::runtime_error(std::string("TcpTestServer: ") + what + " failed");
}

}  // namespace

std::optional<std::string> TcpTestServer::Connection::readUntil(std::string_view delimiter) {
  for (;;) {
    std::size_t at = readAhead_.find(delimiter);
    if (at != std::string::npos) {
      // The delimiter goes out with the text: with "\r\n" and "AB\r\nCD" buffered, `at` is 2,
      // "AB\r\n" is returned and "CD" stays for the next call.
      std::string found = readAhead_.substr(0, at + delimiter.size());
      readAhead_.erase(0, at + delimiter.size());
      return found;
    }
    std::string more;
    if (!readMore(more)) return std::nullopt;
    readAhead_ += more;
  }
}

bool TcpTestServer::Connection::readMore(std::string& into) {
  if (!readAhead_.empty()) {
    into += readAhead_;
    readAhead_.clear();
    return true;
  }
  char chunk[16384];
  ssize_t got;
  do {
    got = ::recv(fd_, chunk, sizeof chunk, 0);
  } while (got < 0 && errno == EINTR);
  // Zero means the client closed its side or stop() shut the socket down; both end reading just as
  // an error does.
  if (got <= 0) return false;
  into.append(chunk, static_cast<std::size_t>(got));
  return true;
}

bool TcpTestServer::Connection::write(std::string_view data) {
  while (!data.empty()) {
    // send may take only a part, so the loop drops what went out and offers the rest. MSG_NOSIGNAL
    // turns a client that left into an error return instead of a signal.
    ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool TcpTestServer::Connection::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(server_.mutex_);
  // New connections notify the same condition variable; the predicate sleeps on through those.
  // wait_for returns the predicate's value, so the negation gives true when the full time passed.
  return !server_.changed_.wait_for(lock, duration, [this] { return server_.stopping_; });
}

void TcpTestServer::Connection::holdUntilStop() {
  std::unique_lock lock(server_.mutex_);
  server_.changed_.wait(lock, [this] { return server_.stopping_; });
}

TcpTestServer::TcpTestServer(Script script) : script_(std::move(script)) {
  std::signal(SIGPIPE, SIG_IGN);
  makeWakePipe();
  listenTcp();
  // Started last, because acceptLoop uses the pipe and the listening socket; a setup step that
  // throws leaves no thread to join.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TcpTestServer::TcpTestServer(UnixSocket socket, Script script)
    : script_(std::move(script)), unixPath_(std::move(socket.path)) {
  std::signal(SIGPIPE, SIG_IGN);
  makeWakePipe();
  listenUnix();
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TcpTestServer::~TcpTestServer() { stop(); }

void TcpTestServer::makeWakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) setupFailed("pipe2");
  wakeRead_ = platform::UniqueFd(fds[0]);
  wakeWrite_ = platform::UniqueFd(fds[1]);
}

void TcpTestServer::listenTcp() {
  listen_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listen_.valid()) setupFailed("socket");
  int one = 1;
  ::setsockopt(listen_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) setupFailed("bind");
  if (::listen(listen_.get(), 64) != 0) setupFailed("listen");
  socklen_t length = sizeof address;
  ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  // The bind asked for port 0, so the number the kernel picked is known only from getsockname.
  port_ = ntohs(address.sin_port);
}

void TcpTestServer::listenUnix() {
  listen_ = platform::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listen_.valid()) setupFailed("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, since the zeroed address must keep one byte to end the path.
  if (unixPath_.size() >= sizeof address.sun_path) setupFailed("unix socket path length check");
  unixPath_.copy(address.sun_path, unixPath_.size());
  if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) setupFailed("bind");
  if (::listen(listen_.get(), 64) != 0) setupFailed("listen");
}

void TcpTestServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // Lets the destructor follow an explicit stop() without tearing down twice.
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
  }
  changed_.notify_all();
  // The accept thread sleeps in poll, where the condition variable cannot reach it; the byte does.
  [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_.get(), "x", 1);
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    // Wakes scripts blocked in recv or send.
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
      // Checked under the lock, because a finished script has closed its descriptor and the number
      // may already belong to something else. This only shuts down; the script's thread still does
      // the close.
      if (slot.open) ::shutdown(slot.fd, SHUT_RDWR);
    }
  }
  // Joined without the mutex: each script thread takes it to close its slot, so holding it here
  // would deadlock.
  for (Slot& slot : slots_) {
    if (slot.thread.joinable()) slot.thread.join();
  }
  listen_ = platform::UniqueFd();
  if (!unixPath_.empty()) ::unlink(unixPath_.c_str());
}

std::string TcpTestServer::address() const {
  return unixPath_.empty() ? "127.0.0.1:" + std::to_string(port_) : unixPath_;
}

std::size_t TcpTestServer::connectionCount() const {
  std::lock_guard lock(mutex_);
  // Finished connections count too, as slots are not removed when a script ends.
  return slots_.size();
}

bool TcpTestServer::waitForConnections(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return slots_.size() >= n; });
}

void TcpTestServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Scripts write in pieces; without this, Nagle and the client's delayed
    // ACK add 40 ms to every answer after the first.
    if (unixPath_.empty()) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    std::lock_guard lock(mutex_);
    // stop() may have set the flag after poll returned; such a connection is closed without a slot
    // or a script.
    if (stopping_) {
      ::close(fd);
      return;
    }
    // A list keeps its elements in place as it grows, which the reference captured by the thread
    // relies on.
    Slot& slot = slots_.emplace_back();
    slot.fd = fd;
    std::size_t number = slots_.size();
    changed_.notify_all();
    slot.thread = std::thread([this, &slot, number] {
      Connection connection(*this, slot.fd, number);
      script_(connection);
      std::lock_guard closing(mutex_);
      ::close(slot.fd);
      slot.open = false;
    });
  }
}

}  // namespace verdanth::testsupport
