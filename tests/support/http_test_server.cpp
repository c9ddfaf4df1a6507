/*
 * Answers HTTP requests from a script over TCP, TLS or a unix socket, and records them for the
 * test. tcp_ hands a connection to serve, which wraps it in a Stream and loops: readRequest parses
 * a request, responseFor records it and picks the reply, writeResponse sends it, until a step
 * fails or a close is due. Connection threads share the script, handler, hold flag and records
 * with the test's own calls, so mutex_ guards them. It is not held while reading, writing, pausing
 * or running a handler, so a slow connection does not stall the others.
 */
#include "tests/support/http_test_server.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "internal/platform/text/text.h"

namespace verdanth::testsupport {
namespace {

// Bounds the search for the end of a head, chunk-size line or trailer line. It is checked before
// reading more, so the buffer can pass it by one read. Body sizes are not held to it.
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

using Bio = platform::Handle<BIO, BIO_free>;
using Cert = platform::Handle<X509, X509_free>;
using Key = platform::Handle<EVP_PKEY, EVP_PKEY_free>;

// The caller owns the returned context. The context takes its own references to the certificate
// and key, so the local handles may free theirs on return.
SSL_CTX* makeTlsContext(const TlsIdentity& tls) {
  platform::Handle<SSL_CTX, SSL_CTX_free> ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) setupFailed("SSL_CTX_new");
  Bio certBio(BIO_new_mem_buf(tls.certPem.data(), static_cast<int>(tls.certPem.size())));
  Cert cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  Bio keyBio(BIO_new_mem_buf(tls.keyPem.data(), static_cast<int>(tls.keyPem.size())));
  Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key) setupFailed("reading the certificate or key");
  if (SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) {
    setupFailed("SSL_CTX_use_certificate");
  }
  return ctx.release();
}

}  // namespace

// The pointer refers into `headers`, so it is good only while the request lives and its headers
// stay unchanged.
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
  Stream(TcpTestServer::Connection& connection, SSL_CTX* tls) : connection_(connection) {
    if (tls != nullptr) {
      ssl_.reset(SSL_new(tls));
      if (ssl_) SSL_set_fd(ssl_.get(), connection.fd());
    }
    // Records that TLS was asked for, not that it works. If SSL_new failed, handshake() returns
    // false and serve stops there, instead of the stream being taken for a plain one.
    tls_ = tls != nullptr;
  }

  bool handshake() {
    if (!tls_) return true;
    return ssl_ && SSL_accept(ssl_.get()) == 1;
  }

  // Appends what arrives next; false at the end of the stream or on error.
  bool readMore(std::string& buffer) {
    if (!tls_) return connection_.readMore(buffer);
    char chunk[16384];
    int n = SSL_read(ssl_.get(), chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  bool writeAll(std::string_view data) {
    if (!tls_) return connection_.write(data);
    // SSL_write may take only part of the data, so the loop drops what was sent and goes on with
    // the rest.
    while (!data.empty()) {
      int n = SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  TcpTestServer::Connection& connection_;
  bool tls_ = false;
  platform::Handle<SSL, SSL_free> ssl_;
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
    // The search starts again at `from` after each read, so a CRLF split between two reads is
    // still found.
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
  // The head is a view into `buffer`. Everything needed from it must be copied into the request
  // before the erase below.
  std::string_view head(buffer.data(), headEnd);
  std::size_t lineStop = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineStop);
  std::size_t firstSpace = requestLine.find(' ');
  std::size_t lastSpace = requestLine.rfind(' ');
  // Splitting at the first and last space leaves the target whole even if it holds spaces. In "GET
  // / HTTP/1.1" the spaces are at 3 and 5, so the target is the one character at 4. A line with a
  // single space has no version and is refused.
  if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return false;
  request.method = requestLine.substr(0, firstSpace);
  request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  request.version = requestLine.substr(lastSpace + 1);
  if (!request.version.starts_with("HTTP/1.")) return false;
  // The head stops before its final CRLF pair, so the last header line has no CRLF of its own.
  // Without header lines lineStop is npos, and adding 2 to it would wrap around.
  std::string_view rest = lineStop == std::string_view::npos ? std::string_view() : head.substr(lineStop + 2);
  while (!rest.empty()) {
    std::size_t stop = rest.find("\r\n");
    std::string_view line = rest.substr(0, stop);
    rest = stop == std::string_view::npos ? std::string_view() : rest.substr(stop + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimBlanks(line.substr(colon + 1))));
  }
  // Only the head goes. What follows may be the body or a request the client sent ahead, and both
  // are still to be read.
  buffer.erase(0, headEnd + 4);

  // Such a client holds its body back until it sees the interim reply, so this must go out before
  // the body is read, or both sides would wait for each other.
  if (const std::string* expect = request.header("Expect"); expect && equalsIgnoreCase(*expect, "100-continue")) {
    if (!stream.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) return false;
  }
  const std::string* encoding = request.header("Transfer-Encoding");
  // Chunked framing is tried first and returns from inside its loop, so a Content-Length sent
  // along with it is ignored.
  if (encoding != nullptr && equalsIgnoreCase(*encoding, "chunked")) {
    for (;;) {
      auto end = lineEnd(stream, buffer, 0);
      if (!end) return false;
      // strtoul stops at the first character that is not a hex digit, which skips the CRLF and any
      // chunk extension: "1a;x" gives 26.
      std::size_t size = std::strtoul(buffer.c_str(), nullptr, 16);
      buffer.erase(0, *end);
      if (size == 0) {
        // Trailers, up to the empty line.
        for (;;) {
          auto trailerEnd = lineEnd(stream, buffer, 0);
          if (!trailerEnd) return false;
          // lineEnd returns the position past the CRLF, so 2 means that nothing stood before it.
          bool empty = *trailerEnd == 2;
          buffer.erase(0, *trailerEnd);
          if (empty) return true;
        }
      }
      // The 2 extra bytes are the CRLF that closes each chunk; it is waited for and erased, but
      // not added to the body.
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

// The callback captures `this`. tcp_ is declared last, so the other members are already built when
// a connection can reach serve.
HttpTestServer::HttpTestServer() : tcp_([this](TcpTestServer::Connection& c) { serve(c); }) {}

HttpTestServer::HttpTestServer(const TlsIdentity& tls)
    : tls_(makeTlsContext(tls)), tcp_([this](TcpTestServer::Connection& c) { serve(c); }) {}

HttpTestServer::HttpTestServer(UnixSocket socket)
    : unixSocket_(true),
      tcp_(TcpTestServer::UnixSocket{std::move(socket.path)}, [this](TcpTestServer::Connection& c) { serve(c); }) {}

std::string HttpTestServer::url(std::string_view path) const {
  std::string out = tls_ ? "https://" : "http://";
  out += unixSocket_ ? "localhost" : tcp_.address();
  out += path;
  return out;
}

void HttpTestServer::respond(ScriptedResponse response) { respondInOrder({std::move(response)}); }

void HttpTestServer::respondInOrder(std::vector<ScriptedResponse> responses) {
  std::lock_guard lock(mutex_);
  script_ = std::move(responses);
  // responseFor prefers a handler to the script, so an old handler must go or the new script would
  // never be used.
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

std::size_t HttpTestServer::connectionCount() const { return tcp_.connectionCount(); }

bool HttpTestServer::waitForRequests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

ScriptedResponse HttpTestServer::responseFor(const RecordedRequest& request) {
  std::unique_lock lock(mutex_);
  // Counts from the start of the server, not from when the script was set: a script installed
  // after two requests begins with its third entry.
  std::size_t index = requests_.size();
  requests_.push_back(request);
  // The request is recorded before its reply is sent, so a test woken by waitForRequests cannot
  // assume that the client has its answer yet.
  changed_.notify_all();
  if (handler_) {
    // The handler runs from a copy and without the lock. It can therefore call requests() on this
    // server, and handle() can replace it meanwhile.
    Handler handler = handler_;
    lock.unlock();
    return handler(request);
  }
  if (script_.empty()) return ScriptedResponse{};
  // Past the end the last entry repeats: with three entries, the fifth request has index 4 and
  // gets entry 2.
  return script_[std::min(index, script_.size() - 1)];
}

void HttpTestServer::serve(TcpTestServer::Connection& connection) {
  bool hold;
  {
    std::lock_guard lock(mutex_);
    // Read once per connection, so a later holdConnections call does not affect one already being
    // served. The lock ends before the hold, which would otherwise block every other user of the
    // mutex.
    hold = hold_;
  }
  if (hold) {
    connection.holdUntilStop();
    return;
  }
  Stream stream(connection, tls_.get());
  if (!stream.handshake()) return;
  // Lives outside the loop because one read can bring in the start of the next request.
  std::string buffer;
  for (;;) {
    RecordedRequest request;
    if (!readRequest(stream, buffer, request)) return;
    // Must be set before responseFor, which stores a copy of the request.
    request.connection = connection.number();
    ScriptedResponse response = responseFor(request);
    if (response.neverAnswer) {
      connection.holdUntilStop();
      return;
    }
    if (response.raw) {
      stream.writeAll(*response.raw);
      return;
    }
    if (request.method == "HEAD") response.body.clear();
    if (!writeResponse(stream, connection, response)) return;
    if (response.close || wantsClose(request)) return;
  }
}

bool HttpTestServer::writeResponse(Stream& stream, TcpTestServer::Connection& connection,
                                   const ScriptedResponse& response) {
  if (response.pauseBeforeHeaders.count() > 0 && !connection.pause(response.pauseBeforeHeaders)) return false;
  // These statuses carry no body, so neither framing headers nor a scripted body are sent for
  // them.
  bool bodiless = response.status < 200 || response.status == 204 || response.status == 304;
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (!bodiless) {
    if (response.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else {
      // contentLength changes only the header. With the body "busy" and contentLength 10, the
      // client is told 10 and receives 4 bytes.
      head += "Content-Length: " + std::to_string(response.contentLength.value_or(response.body.size())) + "\r\n";
    }
  }
  if (response.close) head += "Connection: close\r\n";
  head += "\r\n";
  if (!stream.writeAll(head)) return false;
  if (bodiless) return true;

  auto sendPart = [&](std::string_view part) {
    if (!response.chunked) return stream.writeAll(part);
    // A chunkSize of 0 would give empty pieces and a loop that never advances, so it counts as 1.
    std::size_t step = std::max<std::size_t>(response.chunkSize, 1);
    // An empty part writes nothing, which matters because a zero-size chunk would end the body
    // early. A part of 2500 bytes with chunkSize 1024 goes out as 1024, 1024 and 452, with the
    // size lines "400", "400" and "1c4".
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
    // Capped at the body's size, since remove_prefix must not go past the end. With a shorter
    // body, all of it is sent before the pause and nothing after.
    std::size_t split = std::min(response.pauseAfterBodyBytes, body.size());
    if (!sendPart(body.substr(0, split))) return false;
    if (!connection.pause(response.pauseInBody)) return false;
    body.remove_prefix(split);
  }
  if (!sendPart(body)) return false;
  // The zero-size chunk goes out once, after both parts, and tells the client that the body is
  // complete.
  return !response.chunked || stream.writeAll("0\r\n\r\n");
}

}  // namespace verdanth::testsupport
