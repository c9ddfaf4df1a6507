#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests, in the test process, on
// top of the scripted stream server of tcp_test_server.h.
//
//   HttpTestServer server;                       // binds 127.0.0.1, port 0
//   server.respond({.status = 503, .body = "busy"});
//   ... point the code under test at server.url("/health") ...
//   EXPECT_EQ(server.requests().at(0).method, "GET");
//
// Every accepted connection gets its own thread and is kept alive between
// requests, so connection reuse is visible through RecordedRequest::connection
// and connectionCount(). The server also serves as a fake forward proxy: a
// request sent through it is recorded with its absolute target
// ("http://host/path") and answered from the script like any other.
//
// With a TlsIdentity (see test_tls.h) it speaks HTTPS (HTTP/1.1 only); with
// a UnixSocket it listens on that path instead of TCP (a fake container
// engine, for example).
//
// The destructor stops everything at once: pauses and held connections end,
// open connections are shut down, all threads are joined and every
// descriptor is closed. Constructing a server ignores SIGPIPE for the whole
// test process, so writing to a client that left fails instead of killing
// the test.

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/os/handle.h"
#include "tests/support/tcp_test_server.h"
#include "tests/support/test_tls.h"

namespace verdanth::testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct RecordedRequest {
  std::string method;
  std::string target;          // "/path?query" as sent; through a proxy, "http://host:port/path"
  std::string version;         // "HTTP/1.1"
  HeaderList headers;          // in arrival order, names as sent
  std::string body;            // de-framed (Content-Length or chunked)
  std::size_t connection = 0;  // which accepted connection carried it, from 1

  // The first header of that name (case-insensitive), or null.
  [[nodiscard]] const std::string* header(std::string_view name) const;
  // The header names, lower-cased, in arrival order.
  [[nodiscard]] std::vector<std::string> headerNames() const;
};

// What to send back for one request.
struct ScriptedResponse {
  int status = 200;
  // Extra headers, sent as given after the status line. The server adds
  // Content-Length (or Transfer-Encoding: chunked) itself.
  HeaderList headers{};
  std::string body{};
  bool chunked = false;  // frame the body in chunks of chunkSize bytes
  std::size_t chunkSize = 1024;
  // Sent as Content-Length instead of the body's real size (a reply that
  // lies about its length).
  std::optional<std::size_t> contentLength{};
  std::chrono::milliseconds pauseBeforeHeaders{0};  // after reading the request
  // Send the first pauseAfterBodyBytes body bytes, wait pauseInBody, send
  // the rest. With chunked framing the pause falls between chunks.
  std::size_t pauseAfterBodyBytes = 0;
  std::chrono::milliseconds pauseInBody{0};
  // Record the request, then send nothing and hold the connection open
  // until the server is destroyed.
  bool neverAnswer = false;
  // Close the connection after this response (also announced in a
  // "Connection: close" header).
  bool close = false;
  // Send exactly these bytes in place of a response, then close the
  // connection (a reply cut anywhere, framing and all).
  std::optional<std::string> raw{};

  static ScriptedResponse redirect(int status, std::string location);
};

class HttpTestServer {
 public:
  // Decides the response to one request. Runs on a connection thread;
  // several may run at once when clients open several connections.
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  struct UnixSocket {
    std::string path;  // created by the server, removed by its destructor
  };

  HttpTestServer();                                 // plain HTTP
  explicit HttpTestServer(const TlsIdentity& tls);  // HTTPS with that certificate
  explicit HttpTestServer(UnixSocket socket);       // plain HTTP on a unix socket
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return tcp_.port(); }  // 0 on a unix socket
  // "http://127.0.0.1:<port><path>" (https with TLS; "http://localhost<path>"
  // on a unix socket); path should start with "/".
  [[nodiscard]] std::string url(std::string_view path = "/") const;

  // The script; the default answers every request with 200 and no body.
  void respond(ScriptedResponse response);                       // every request
  void respondInOrder(std::vector<ScriptedResponse> responses);  // n-th request, the last repeats
  void handle(Handler handler);                                  // computed per request
  // Accept connections but never read from or write to them (not even the
  // TLS handshake) until the server is destroyed.
  void holdConnections(bool hold);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::size_t requestCount() const;
  [[nodiscard]] std::size_t connectionCount() const;
  // Waits until at least n requests arrived; false when the limit ran out.
  bool waitForRequests(std::size_t n, std::chrono::milliseconds limit) const;

 private:
  class Stream;

  void serve(TcpTestServer::Connection& connection);
  ScriptedResponse responseFor(const RecordedRequest& request);
  bool writeResponse(Stream& stream, TcpTestServer::Connection& connection, const ScriptedResponse& response);

  platform::Handle<SSL_CTX, SSL_CTX_free> tls_;
  bool unixSocket_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool hold_ = false;
  std::vector<RecordedRequest> requests_;
  std::vector<ScriptedResponse> script_;
  Handler handler_;
  // Last, so that it stops, and its connections end, before the script
  // and the records above go.
  TcpTestServer tcp_;
};

}  // namespace verdanth::testsupport
