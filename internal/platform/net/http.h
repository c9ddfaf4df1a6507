#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/os/error.h"

namespace verdanth::platform {

// The limit of one report delivery and of one check request.
inline constexpr std::chrono::milliseconds kHttpRequestLimit{8000};

// Proxies and trust store, taken from the environment once at start-up
// (empty: not set). Each proxy is the lower-case variable's value, else the
// upper-case one's.
struct HttpEnvironment {
  std::string httpProxy{};   // http_proxy, HTTP_PROXY: for http:// URLs
  std::string httpsProxy{};  // https_proxy, HTTPS_PROXY: for https:// URLs
  std::string allProxy{};    // all_proxy, ALL_PROXY: for either, when the above is empty
  std::string noProxy{};     // no_proxy, NO_PROXY: hosts reached directly ("*": all)
  std::string caFile{};      // SSL_CERT_FILE: replaces the system trust store
  std::string caDir{};       // SSL_CERT_DIR: replaces the system trust store
};

// Settings fixed for the life of a client.
struct HttpClientOptions {
  // Overall limit of one request: name resolution, connecting, TLS, every
  // redirect, the headers and the body. Must be positive (libcurl reads 0
  // as no limit at all).
  std::chrono::milliseconds timeout{kHttpRequestLimit};
  // Limit of the connect phase alone; zero leaves only the overall limit.
  std::chrono::milliseconds connectTimeout{0};
  // When set, every connection goes to this unix socket whatever host the
  // URL names (the host then only fills the Host header), and no proxy is
  // used.
  std::string unixSocketPath{};
  // Send the URL's path exactly as given: no removal of "." and ".."
  // segments, so a request built from outside text asks for that path.
  bool pathAsIs = false;
  HttpEnvironment environment{};
};

struct HttpRequest {
  std::string_view method = "GET";  // "GET", "POST", ...
  std::string_view url{};           // http:// or https:// only
  // Complete header lines ("Name: value"). Nothing else is added beyond
  // Host, Content-Length for a body, and Accept-Encoding when acceptGzip (a
  // forward proxy also sees libcurl's Proxy-Connection). Lines with control
  // characters are refused, so a value cannot smuggle in another header.
  std::span<const std::string> headers{};
  std::string_view body{};  // sent as is for any method but GET and HEAD
  // Decoded body bytes kept. Once more arrives the transfer stops there and
  // still succeeds, with `truncated` set; 0 keeps nothing.
  std::size_t maxBody = 0;
  // Follow up to 10 redirects; the 11th fails the request.
  bool followRedirects = false;
  // Ask for gzip and decode it; maxBody counts decoded bytes.
  bool acceptGzip = false;
};

struct HttpResponse {
  long status = 0;  // of the final response, after any redirects
  // The kept body bytes. Valid until the next perform() on the same client.
  std::string_view body{};
  bool truncated = false;  // the body went on beyond maxBody
  // When the final response's headers were complete.
  std::chrono::steady_clock::time_point headersAt{};
  // End of validity of the final response's server certificate; absent for
  // plain HTTP.
  std::optional<std::chrono::system_clock::time_point> certNotAfter{};
  // Set when reading the body failed after the final response's headers had
  // arrived (the time limit, a cut connection, a broken encoding): the status
  // and the bytes read so far still stand. Same form as a request error.
  std::optional<std::string> bodyError{};
  // The final response's Retry-After value without surrounding white space,
  // as sent (seconds or a date; reading it is the caller's business).
  // Absent when the header is missing or longer than any value that means
  // something.
  std::optional<std::string> retryAfter{};
};

// An HTTP(S) client owning one libcurl handle for its whole life, so that
// idle connections are kept and reused between requests. The handle stays
// set up for the last request: one alike (same method, URL, headers and
// choices, with or without a body) only sets its body.
//
// Every request verifies TLS peers and host names against the system trust
// store (or the one its environment names), takes proxies from its
// environment alone and never sends requests for the local machine through
// a proxy. No cookies are kept, no User-Agent is sent,
// and libcurl's own Accept and Expect headers are left out.
//
// Errors read `<Method> "<url>": <cause>`, the method capitalised like
// "Get", the URL quoted with any password replaced by "***".
//
// Threads: not safe for concurrent use, one thread at a time; it may move to
// another thread between requests (libcurl is built thread-safe here, and
// its global set-up runs once, before any client exists). The handle's
// set-up kept from one request to the next is the client's own state, so
// it moves with the client and is never shared. Each lane of the check
// runner has a client of its own.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Fails unless the header block of the answer arrived whole; once it has,
  // a failure while reading the body only sets bodyError. A failed request
  // carries the operating system's error number behind it in Error::code
  // (ENOENT for a missing unix socket, ECONNREFUSED for a refused
  // connection), 0 when there is none.
  Result<HttpResponse> perform(const HttpRequest& request);

 private:
  // The failure text of a request, with nothing of the user information of
  // its URL or of a proxy in it.
  std::string errorText(const HttpRequest& request, std::string_view cause) const;

  struct State;
  std::unique_ptr<State> state_;
};

// Whether text can stand as a header's value: no control character but tab,
// which would split or end the header line.
bool isHeaderValue(std::string_view text);

// Text of a request that failed: `Get "http://u:***@h/": cause`, where
// neither the quoted URL nor the cause shows the URL's user information.
std::string httpErrorText(std::string_view method, std::string_view url, std::string_view cause);

}  // namespace verdanth::platform
