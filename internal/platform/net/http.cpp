#include "internal/platform/net/http.h"

#include <curl/curl.h>
#include <openssl/asn1.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "internal/platform/net/secrets.h"
#include "internal/platform/net/url.h"
#include "internal/platform/os/handle.h"
#include "internal/platform/text/text.h"

namespace verdanth::platform {
namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

constexpr long kMaxRedirects = 10;
constexpr std::string_view kTooManyRedirects = "stopped after 10 redirects";
// libcurl reports success for a peer that closes inside the header block.
constexpr std::string_view kHeadersCut = "connection closed before the end of the response headers";
// Appended to every no-proxy list: the local machine is never reached
// through a proxy. libcurl matches names only, so the address ranges are
// spelled out; "::1" works there, "[::1]" does not.
constexpr std::string_view kLocalNoProxy = "localhost,127.0.0.0/8,::1";
// Headers libcurl adds on its own, dropped unless the caller sets them.
constexpr std::string_view kSuppressed[] = {"Accept", "Expect", "Content-Type"};
// Longer than any delay in seconds or HTTP date; a longer value is not kept.
constexpr std::size_t kMaxRetryAfter = 64;

void ensureCurlGlobal() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;
}

using CurlEasy = Handle<CURL, curl_easy_cleanup>;
using CurlList = Handle<curl_slist, curl_slist_free_all>;
using X509Cert = Handle<X509, X509_free>;

std::string_view headerName(std::string_view line) { return line.substr(0, line.find(':')); }

// Rejects what would let a caller's text split or forge a header line.
Result<void> validateHeader(std::string_view line) {
  std::size_t colon = line.find(':');
  std::string_view name = line.substr(0, colon);
  bool nameOk = colon != std::string_view::npos && !name.empty() &&
                std::none_of(name.begin(), name.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
  if (!nameOk) {
    std::string cause = "invalid header field name ";
    std::string shown(name.substr(0, 64));
    std::replace_if(
        shown.begin(), shown.end(), [](unsigned char c) { return c < ' ' || c == 0x7f; }, '?');
    return fail(cause + "\"" + shown + "\"");
  }
  if (!isHeaderValue(line.substr(colon + 1)))
    return fail("invalid header field value for \"" + std::string(name) + "\"");
  return {};
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::optional<system_clock::time_point> toTimePoint(const std::tm& t) {
  using namespace std::chrono;
  year_month_day date{year{t.tm_year + 1900}, month{static_cast<unsigned>(t.tm_mon + 1)},
                      day{static_cast<unsigned>(t.tm_mday)}};
  if (!date.ok()) return std::nullopt;
  sys_seconds when = sys_days{date} + hours{t.tm_hour} + minutes{t.tm_min} + seconds{t.tm_sec};
  // A system_clock time point ends in 2262; "no expiry" certificates say 9999.
  constexpr auto latest = time_point_cast<seconds>(system_clock::time_point::max());
  constexpr auto earliest = time_point_cast<seconds>(system_clock::time_point::min()) + seconds{1};
  if (when >= latest) return system_clock::time_point::max();
  if (when <= earliest) return system_clock::time_point::min();
  return time_point_cast<system_clock::duration>(when);
}

// The notAfter of the certificate the peer of the current connection
// presented. Read while the transfer runs: that is the only moment the TLS
// state is reachable, and it works on reused connections too.
std::optional<system_clock::time_point> peerNotAfter(CURL* handle) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) {
    return std::nullopt;
  }
  X509Cert cert(SSL_get1_peer_certificate(static_cast<SSL*>(info->internals)));
  if (!cert) return std::nullopt;
  std::tm t{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &t) != 1) return std::nullopt;
  return toTimePoint(t);
}

}  // namespace

bool isHeaderValue(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return (c < ' ' && c != '\t') || c == 0x7f; });
}

std::string httpErrorText(std::string_view method, std::string_view url, std::string_view cause) {
  std::string out;
  out.reserve(method.size() + url.size() + cause.size() + 8);
  for (std::size_t i = 0; i < method.size(); ++i) {
    out += i == 0 ? toUpper(method[i]) : toLower(method[i]);
  }
  out += ' ';
  appendQuoted(out, redactUrl(url));
  out += ": ";
  out += redactUrlsIn(cause, {url});
  return out;
}

struct HttpClient::State {
  HttpClientOptions options;
  CurlEasy handle;

  // The header list is rebuilt only when the caller's lines change, so a
  // sender posting the same headers every cycle allocates nothing here.
  CurlList headerList;
  std::vector<std::string> headerListKey;
  bool headerListBuilt = false;

  // What the handle is set up for besides url and the header list. A
  // request alike (a sender's every post, a check of one URL after another)
  // keeps every option and sets only its body: resetting and setting them
  // all again, and parsing the URL, was a tenth of a post's work.
  struct Shape {
    std::string method;
    bool followRedirects = false;
    bool acceptGzip = false;
    bool hasBody = false;  // a method other than POST sets a body only when there is one
  };
  Shape shape;
  bool setUp = false;

  std::string url;  // request URL, NUL-terminated for libcurl
  std::string noProxy;
  std::string scratch;  // libcurl copies string options; this only saves allocations
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // Per transfer, filled by the callbacks.
  std::string body;
  std::size_t maxBody = 0;
  bool truncated = false;
  bool followRedirects = false;
  bool headersDone = false;  // of the final response: not of a hop being followed
  bool blockEnded = false;   // the header block of the latest response ended
  bool sawLocation = false;
  steady_clock::time_point headersAt;
  std::optional<system_clock::time_point> certNotAfter;
  std::optional<std::string> retryAfter;

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<State*>(user);
    std::size_t length = size * count;
    std::size_t room = self->maxBody - self->body.size();
    if (length <= room) {
      self->body.append(data, length);
      return length;
    }
    // Keep what fits and stop; libcurl reports a write error, which
    // `truncated` tells apart from a real one.
    self->body.append(data, room);
    self->truncated = true;
    return 0;
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<State*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      // A new response (a redirect hop or an interim 1xx): only the last counts.
      self->headersDone = false;
      self->blockEnded = false;
      self->sawLocation = false;
      self->certNotAfter = peerNotAfter(self->handle.get());
      self->retryAfter.reset();
    } else if (equalsIgnoreCase(headerName(line), "Location")) {
      self->sawLocation = true;
    } else if (equalsIgnoreCase(headerName(line), "Retry-After")) {
      self->keepRetryAfter(trim(line.substr(line.find(':') + 1)));
    } else if (!self->blockEnded && (line == "\r\n" || line == "\n")) {
      self->blockEnded = true;
      self->headersDone = !self->redirectFollows();
      self->headersAt = steady_clock::now();
    }
    return length;
  }

  void keepRetryAfter(std::string_view value) {
    if (value.size() <= kMaxRetryAfter) {
      retryAfter.emplace(value);
    } else {
      retryAfter.reset();
    }
  }

  // Whether the response whose headers just ended is a hop that libcurl is
  // about to follow, and so not the answer.
  bool redirectFollows() const {
    if (!followRedirects || !sawLocation) return false;
    long code = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &code);
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
  }

  bool sameHeaders(std::span<const std::string> lines) const {
    return headerListBuilt && std::equal(lines.begin(), lines.end(), headerListKey.begin(), headerListKey.end());
  }

  // Whether the handle is set up for a request like this one.
  bool setUpFor(const HttpRequest& request) const {
    return setUp && request.url == url && request.method == shape.method &&
           request.followRedirects == shape.followRedirects && request.acceptGzip == shape.acceptGzip &&
           request.body.empty() == !shape.hasBody && sameHeaders(request.headers);
  }

  void setHeaderList(std::span<const std::string> lines) {
    if (sameHeaders(lines)) return;
    headerListKey.assign(lines.begin(), lines.end());
    headerList.reset();
    curl_slist* list = nullptr;
    auto add = [&list](const char* line) {
      if (curl_slist* grown = curl_slist_append(list, line)) list = grown;
    };
    for (const std::string& line : lines) add(line.c_str());
    for (std::string_view name : kSuppressed) {
      bool named = std::any_of(lines.begin(), lines.end(),
                               [name](const std::string& line) { return equalsIgnoreCase(headerName(line), name); });
      if (named) continue;
      std::string removal(name);
      removal += ':';  // "Name:" with nothing after it tells libcurl to leave its own header out
      add(removal.c_str());
    }
    headerList.reset(list);
    headerListBuilt = true;
  }

  void applyProxyPolicy(bool plainHttp) {
    CURL* h = handle.get();
    if (!options.unixSocketPath.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      return;
    }
    // Set on every request, even to "" (no proxy), so that libcurl never
    // looks at the environment itself.
    const HttpEnvironment& env = options.environment;
    const std::string& schemeProxy = plainHttp ? env.httpProxy : env.httpsProxy;
    curl_easy_setopt(h, CURLOPT_PROXY, (schemeProxy.empty() ? env.allProxy : schemeProxy).c_str());
    std::string_view user = env.noProxy;
    if (user == "*") {
      noProxy.assign(1, '*');  // anything appended would stop libcurl reading it as "everything"
    } else {
      noProxy.assign(user);
      if (!noProxy.empty()) noProxy += ',';
      noProxy += kLocalNoProxy;
    }
    curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
  }

  void applyTrustStore() {
    CURL* h = handle.get();
    const HttpEnvironment& env = options.environment;
    if (!env.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, env.caFile.c_str());
    if (!env.caDir.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, env.caDir.c_str());
  }

  void applyMethod(const HttpRequest& request) {
    CURL* h = handle.get();
    std::string_view method = request.method;
    if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      return;
    }
    if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
      return;
    }
    if (method != "POST") {
      scratch.assign(method);
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, scratch.c_str());
      if (request.body.empty()) return;
    }
    // A null pointer here would make libcurl read the body from stdin.
    const char* data = request.body.empty() ? "" : request.body.data();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
  }

  void configure(const HttpRequest& request, bool plainHttp) {
    CURL* h = handle.get();
    url.assign(request.url);
    // Back to defaults, so nothing of the previous request lingers; the
    // connection pool, DNS cache and TLS sessions survive a reset.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Without it a resolver that never answers holds perform() past the limit.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    if (options.connectTimeout.count() > 0) {
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    }
    if (!options.unixSocketPath.empty()) {
      curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, options.unixSocketPath.c_str());
    }
    if (options.pathAsIs) curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 100L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &State::onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &State::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    if (request.followRedirects) {
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    }
    if (request.acceptGzip) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    applyMethod(request);
    setHeaderList(request.headers);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    applyTrustStore();
    applyProxyPolicy(plainHttp);
    shape.method.assign(request.method);
    shape.followRedirects = request.followRedirects;
    shape.acceptGzip = request.acceptGzip;
    shape.hasBody = !request.body.empty();
    setUp = true;
  }
};

HttpClient::HttpClient(HttpClientOptions options) : state_(std::make_unique<State>()) {
  ensureCurlGlobal();
  state_->options = std::move(options);
  state_->handle.reset(curl_easy_init());
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

std::string HttpClient::errorText(const HttpRequest& request, std::string_view cause) const {
  std::string text = httpErrorText(request.method, request.url, cause);
  if (!state_) return text;
  // libcurl quotes a proxy it cannot read ("Unsupported proxy syntax in '...'").
  const HttpEnvironment& env = state_->options.environment;
  return redactUrlsIn(text, {env.httpProxy, env.httpsProxy, env.allProxy});
}

Result<HttpResponse> HttpClient::perform(const HttpRequest& request) {
  auto failWith = [this, &request](std::string_view cause, int code = 0) {
    return std::unexpected(Error{errorText(request, cause), code});
  };
  if (!state_) return failWith("HTTP client moved away");
  State& s = *state_;

  if (s.setUpFor(request)) {
    // The URL and headers were checked when the handle was set up for them.
    s.applyMethod(request);
  } else {
    // libcurl would guess a scheme for "host/path"; a request must name one.
    auto parsed = parseUrl(request.url);
    if (!parsed) return failWith(parsed.error().message);
    if (parsed->scheme != "http" && parsed->scheme != "https") {
      return failWith("unsupported protocol scheme \"" + parsed->scheme + "\"");
    }
    for (const std::string& line : request.headers) {
      if (auto valid = validateHeader(line); !valid) return failWith(valid.error().message);
    }
    if (!s.handle) s.handle.reset(curl_easy_init());
    if (!s.handle) return failWith("cannot create an HTTP handle");
    s.configure(request, parsed->scheme == "http");
  }
  s.errorBuffer[0] = '\0';
  s.body.clear();
  s.maxBody = request.maxBody;
  s.truncated = false;
  s.followRedirects = request.followRedirects;
  s.headersDone = false;
  s.blockEnded = false;
  s.sawLocation = false;
  s.headersAt = {};
  s.certNotAfter.reset();
  s.retryAfter.reset();

  CURLcode rc = curl_easy_perform(s.handle.get());
  if (rc == CURLE_WRITE_ERROR && s.truncated) rc = CURLE_OK;
  std::optional<std::string> bodyError;
  if (rc != CURLE_OK) {
    long osErrno = 0;
    curl_easy_getinfo(s.handle.get(), CURLINFO_OS_ERRNO, &osErrno);
    std::string_view cause = rc == CURLE_TOO_MANY_REDIRECTS ? kTooManyRedirects
                             : s.errorBuffer[0] != '\0'     ? std::string_view(s.errorBuffer)
                                                            : curl_easy_strerror(rc);
    // Once the final response's headers are in, the answer stands; only its
    // body was cut short.
    if (!s.headersDone) return failWith(cause, static_cast<int>(osErrno));
    bodyError = errorText(request, cause);
  } else if (!s.blockEnded) {
    // On success the latest response is the answer, followed or not.
    return failWith(kHeadersCut);
  }

  HttpResponse response;
  curl_easy_getinfo(s.handle.get(), CURLINFO_RESPONSE_CODE, &response.status);
  response.body = s.body;
  response.truncated = s.truncated;
  response.headersAt = s.headersDone ? s.headersAt : steady_clock::now();
  response.certNotAfter = s.certNotAfter;
  response.bodyError = std::move(bodyError);
  response.retryAfter = std::move(s.retryAfter);
  return response;
}

}  // namespace verdanth::platform
