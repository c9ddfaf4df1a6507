#pragma once

// A scripted stream server for tests, in the test process: it listens on
// 127.0.0.1 (port 0) or on a unix socket, and runs the script on its own
// thread for every connection it accepts. A fake peer is a few lines:
//
//   TcpTestServer silent([](auto& c) { c.holdUntilStop(); });  // accepts, never answers
//   TcpTestServer liar([](TcpTestServer::Connection& c) {
//     if (c.readUntil("\r\n")) c.write("$100\r\nshort");       // announces more than it sends
//     c.holdUntilStop();
//   });
//   ... dial liar.address() ...
//
// The destructor stops everything at once: pauses and held connections end,
// reads and writes in progress fail, all threads are joined and every
// descriptor is closed. Constructing a server ignores SIGPIPE for the whole
// test process, so writing to a client that left fails instead of killing
// the test.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "internal/platform/os/file.h"

namespace verdanth::testsupport {

class TcpTestServer {
 public:
  // One accepted connection, as its script sees it. Every call returns
  // false (or nothing) once the client left or the server is stopping.
  class Connection {
   public:
    Connection(TcpTestServer& server, int fd, std::size_t number) : server_(server), fd_(fd), number_(number) {}

    // Everything up to and including the next `delimiter`.
    std::optional<std::string> readUntil(std::string_view delimiter);
    // Appends what arrives next (bytes read ahead by readUntil first).
    bool readMore(std::string& into);
    bool write(std::string_view data);
    // Sleeps up to `duration`; false when the server is stopping.
    bool pause(std::chrono::milliseconds duration);
    // Keeps the connection open, reading nothing, until the server stops.
    void holdUntilStop();

    [[nodiscard]] int fd() const { return fd_; }
    // Which accepted connection this is, from 1.
    [[nodiscard]] std::size_t number() const { return number_; }

   private:
    TcpTestServer& server_;
    int fd_;
    std::size_t number_;
    std::string readAhead_;
  };

  using Script = std::function<void(Connection&)>;

  struct UnixSocket {
    std::string path;  // created by the server, removed when it stops
  };

  explicit TcpTestServer(Script script);
  TcpTestServer(UnixSocket socket, Script script);
  ~TcpTestServer();
  TcpTestServer(const TcpTestServer&) = delete;
  TcpTestServer& operator=(const TcpTestServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }  // 0 on a unix socket
  // "127.0.0.1:<port>", or the socket path.
  [[nodiscard]] std::string address() const;
  [[nodiscard]] std::size_t connectionCount() const;
  // Waits until at least n connections were accepted; false when the limit ran out.
  bool waitForConnections(std::size_t n, std::chrono::milliseconds limit) const;

  // Ends every connection and joins every thread; the destructor does this
  // too. For owners whose scripts use their other members: stop first.
  void stop();

 private:
  struct Slot {
    int fd = -1;
    bool open = true;
    std::thread thread;
  };

  void makeWakePipe();
  void listenTcp();
  void listenUnix();
  void acceptLoop();

  Script script_;
  std::string unixPath_;
  platform::UniqueFd listen_;
  platform::UniqueFd wakeRead_, wakeWrite_;  // a byte here ends the accept loop
  std::uint16_t port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::list<Slot> slots_;
};

}  // namespace verdanth::testsupport
