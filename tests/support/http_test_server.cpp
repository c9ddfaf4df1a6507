#include "tests/support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "internal/platform/text.h"

namespace verdanth::testsupport {
namespace {

constexpr std::size_t kMaxHead = 1 << 20;

using platform::equalsIgnoreCase;
using platform::trimBlanks;

const char* reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

[[noreturn]] void setupFailed(const char* what) {
  throw std::runtime_error(std::string("HttpTestServer: ") + what + " failed");
}

SSL_CTX* makeTlsContext(const TlsIdentity& tls) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  if (!ctx) setupFailed("SSL_CTX_new");
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new_mem_buf(tls.certPem.data(), static_cast<int>(tls.certPem.size())),
                                                   &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr), &X509_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(tls.keyPem.data(), static_cast<int>(tls.keyPem.size())),
                                                  &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!cert || !key) setupFailed("reading the certificate or key");
  if (SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) {
    setupFailed("SSL_CTX_use_certificate");
  }
  return ctx.release();
}

}  // namespace

const std::string* RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

std::vector<std::string> RecordedRequest::headerNames() const {
  std::vector<std::string> names;
  for (const auto& entry : headers) {
    names.push_back(platform::toLower(entry.first));
  }
  return names;
}

ScriptedResponse ScriptedResponse::redirect(int status, std::string location) {
  ScriptedResponse response;
  response.status = status;
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

// One connection's byte stream, plain or TLS.
class HttpTestServer::Stream {
 public:
  Stream(int fd, SSL_CTX* tls) : fd_(fd) {
    if (tls != nullptr) {
      ssl_ = SSL_new(tls);
      if (ssl_ != nullptr) SSL_set_fd(ssl_, fd);
    }
    tls_ = tls != nullptr;
  }
  ~Stream() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  bool handshake() {
    if (!tls_) return true;
    return ssl_ != nullptr && SSL_accept(ssl_) == 1;
  }

  // Appends what arrives next; false at the end of the stream or on error.
  bool readMore(std::string& buffer) {
    char chunk[16384];
    long n;
    if (tls_) {
      n = SSL_read(ssl_, chunk, sizeof chunk);
    } else {
      do {
        n = ::recv(fd_, chunk, sizeof chunk, 0);
      } while (n < 0 && errno == EINTR);
    }
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  bool writeAll(std::string_view data) {
    while (!data.empty()) {
      long n;
      if (tls_) {
        n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      } else {
        n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  bool tls_ = false;
  SSL* ssl_ = nullptr;
};

namespace {

// Makes sure `buffer` holds at least `size` bytes.
bool fill(auto& stream, std::string& buffer, std::size_t size) {
  while (buffer.size() < size) {
    if (!stream.readMore(buffer)) return false;
  }
  return true;
}

// The position just past the next CRLF at or after `from`, reading as needed.
std::optional<std::size_t> lineEnd(auto& stream, std::string& buffer, std::size_t from) {
  for (;;) {
    std::size_t at = buffer.find("\r\n", from);
    if (at != std::string::npos) return at + 2;
    if (buffer.size() > kMaxHead || !stream.readMore(buffer)) return std::nullopt;
  }
}

// Reads one request off the front of `buffer`; false when the client left
// or sent something that is not HTTP/1.x.
bool readRequest(auto& stream, std::string& buffer, RecordedRequest& request) {
  std::size_t headEnd;
  for (;;) {
    headEnd = buffer.find("\r\n\r\n");
    if (headEnd != std::string::npos) break;
    if (buffer.size() > kMaxHead || !stream.readMore(buffer)) return false;
  }
  std::string_view head(buffer.data(), headEnd);
  std::size_t lineStop = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineStop);
  std::size_t firstSpace = requestLine.find(' ');
  std::size_t lastSpace = requestLine.rfind(' ');
  if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return false;
  request.method = requestLine.substr(0, firstSpace);
  request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  request.version = requestLine.substr(lastSpace + 1);
  if (!request.version.starts_with("HTTP/1.")) return false;
  std::string_view rest = lineStop == std::string_view::npos ? std::string_view() : head.substr(lineStop + 2);
  while (!rest.empty()) {
    std::size_t stop = rest.find("\r\n");
    std::string_view line = rest.substr(0, stop);
    rest = stop == std::string_view::npos ? std::string_view() : rest.substr(stop + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimBlanks(line.substr(colon + 1))));
  }
  buffer.erase(0, headEnd + 4);

  if (const std::string* expect = request.header("Expect"); expect && equalsIgnoreCase(*expect, "100-continue")) {
    if (!stream.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) return false;
  }
  const std::string* encoding = request.header("Transfer-Encoding");
  if (encoding != nullptr && equalsIgnoreCase(*encoding, "chunked")) {
    for (;;) {
      auto end = lineEnd(stream, buffer, 0);
      if (!end) return false;
      std::size_t size = std::strtoul(buffer.c_str(), nullptr, 16);
      buffer.erase(0, *end);
      if (size == 0) {
        // Trailers, up to the empty line.
        for (;;) {
          auto trailerEnd = lineEnd(stream, buffer, 0);
          if (!trailerEnd) return false;
          bool empty = *trailerEnd == 2;
          buffer.erase(0, *trailerEnd);
          if (empty) return true;
        }
      }
      if (!fill(stream, buffer, size + 2)) return false;
      request.body.append(buffer, 0, size);
      buffer.erase(0, size + 2);
    }
  }
  if (const std::string* length = request.header("Content-Length")) {
    std::size_t size = std::strtoul(length->c_str(), nullptr, 10);
    if (!fill(stream, buffer, size)) return false;
    request.body.assign(buffer, 0, size);
    buffer.erase(0, size);
  }
  return true;
}

bool wantsClose(const RecordedRequest& request) {
  const std::string* connection = request.header("Connection");
  if (connection != nullptr) return equalsIgnoreCase(*connection, "close");
  return request.version == "HTTP/1.0";
}

}  // namespace

HttpTestServer::HttpTestServer() { start(); }

HttpTestServer::HttpTestServer(const TlsIdentity& tls) {
  tlsContext_ = makeTlsContext(tls);
  start();
}

HttpTestServer::HttpTestServer(UnixSocket socket) : unixPath_(std::move(socket.path)) { start(); }

void HttpTestServer::start() {
  std::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) setupFailed("pipe2");
  if (!unixPath_.empty()) {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) setupFailed("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (unixPath_.size() >= sizeof address.sun_path) setupFailed("unix socket path length check");
    unixPath_.copy(address.sun_path, unixPath_.size());
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) setupFailed("bind");
    if (::listen(listenFd_, 64) != 0) setupFailed("listen");
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return;
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) setupFailed("socket");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) setupFailed("bind");
  if (::listen(listenFd_, 64) != 0) setupFailed("listen");
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (wakeFds_[1] >= 0) {
    [[maybe_unused]] ssize_t ignored = ::write(wakeFds_[1], "x", 1);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    // Wakes threads blocked in recv, send or the TLS handshake.
    std::lock_guard lock(mutex_);
    for (Connection& connection : connections_) {
      if (connection.open) ::shutdown(connection.fd, SHUT_RDWR);
    }
  }
  for (Connection& connection : connections_) {
    if (connection.thread.joinable()) connection.thread.join();
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  if (!unixPath_.empty()) ::unlink(unixPath_.c_str());
  for (int fd : wakeFds_) {
    if (fd >= 0) ::close(fd);
  }
  if (tlsContext_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
}

std::string HttpTestServer::url(std::string_view path) const {
  std::string out = tlsContext_ != nullptr ? "https://" : "http://";
  out += unixPath_.empty() ? "127.0.0.1:" + std::to_string(port_) : "localhost";
  out += path;
  return out;
}

void HttpTestServer::respond(ScriptedResponse response) { respondInOrder({std::move(response)}); }

void HttpTestServer::respondInOrder(std::vector<ScriptedResponse> responses) {
  std::lock_guard lock(mutex_);
  script_ = std::move(responses);
  handler_ = nullptr;
}

void HttpTestServer::handle(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void HttpTestServer::holdConnections(bool hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpTestServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t HttpTestServer::connectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

bool HttpTestServer::waitForRequests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

bool HttpTestServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

void HttpTestServer::waitForStop() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopping_; });
}

void HttpTestServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Head and body go out in separate writes; without this, Nagle and the
    // client's delayed ACK add 40 ms to every keep-alive response.
    if (unixPath_.empty()) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    Connection& connection = connections_.emplace_back();
    connection.fd = fd;
    connection.number = connections_.size();
    connection.thread = std::thread([this, &connection] {
      serve(connection);
      std::lock_guard closing(mutex_);
      ::close(connection.fd);
      connection.open = false;
    });
  }
}

ScriptedResponse HttpTestServer::responseFor(const RecordedRequest& request) {
  std::unique_lock lock(mutex_);
  std::size_t index = requests_.size();
  requests_.push_back(request);
  changed_.notify_all();
  if (handler_) {
    Handler handler = handler_;
    lock.unlock();
    return handler(request);
  }
  if (script_.empty()) return ScriptedResponse{};
  return script_[std::min(index, script_.size() - 1)];
}

void HttpTestServer::serve(Connection& connection) {
  bool hold;
  {
    std::lock_guard lock(mutex_);
    hold = hold_;
  }
  if (hold) {
    waitForStop();
    return;
  }
  Stream stream(connection.fd, static_cast<SSL_CTX*>(tlsContext_));
  if (!stream.handshake()) return;
  std::string buffer;
  for (;;) {
    RecordedRequest request;
    if (!readRequest(stream, buffer, request)) return;
    request.connection = connection.number;
    ScriptedResponse response = responseFor(request);
    if (response.neverAnswer) {
      waitForStop();
      return;
    }
    if (request.method == "HEAD") response.body.clear();
    if (!writeResponse(stream, response)) return;
    if (response.close || wantsClose(request)) return;
  }
}

bool HttpTestServer::writeResponse(Stream& stream, const ScriptedResponse& response) {
  if (response.pauseBeforeHeaders.count() > 0 && !pause(response.pauseBeforeHeaders)) return false;
  bool bodiless = response.status < 200 || response.status == 204 || response.status == 304;
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (!bodiless) {
    if (response.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else {
      head += "Content-Length: " + std::to_string(response.contentLength.value_or(response.body.size())) + "\r\n";
    }
  }
  if (response.close) head += "Connection: close\r\n";
  head += "\r\n";
  if (!stream.writeAll(head)) return false;
  if (bodiless) return true;

  auto sendPart = [&](std::string_view part) {
    if (!response.chunked) return stream.writeAll(part);
    std::size_t step = std::max<std::size_t>(response.chunkSize, 1);
    while (!part.empty()) {
      std::string_view piece = part.substr(0, step);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      if (!stream.writeAll(size) || !stream.writeAll(piece) || !stream.writeAll("\r\n")) return false;
      part.remove_prefix(piece.size());
    }
    return true;
  };
  std::string_view body = response.body;
  if (response.pauseInBody.count() > 0) {
    std::size_t split = std::min(response.pauseAfterBodyBytes, body.size());
    if (!sendPart(body.substr(0, split))) return false;
    if (!pause(response.pauseInBody)) return false;
    body.remove_prefix(split);
  }
  if (!sendPart(body)) return false;
  return !response.chunked || stream.writeAll("0\r\n\r\n");
}

}  // namespace verdanth::testsupport
