#include "internal/platform/net/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>

#include "internal/platform/os/file.h"
#include "tests/support/http_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_tls.h"

namespace verdanth::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::HttpTestServer;
using testsupport::ScopedEnv;
using testsupport::ScriptedResponse;
using testsupport::TempDir;
using testsupport::TestCa;

std::chrono::milliseconds since(steady_clock::time_point start, steady_clock::time_point end = steady_clock::now()) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
}

// A loopback port with nothing listening: bound, so no one else takes it.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  [[nodiscard]] std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class HttpClientTest : public ::testing::Test {
 protected:
  HttpTestServer server_;
  HttpClient client_{HttpClientOptions{.timeout = 2s}};
};

TEST_F(HttpClientTest, SendsOnlyTheHeadersTheCallerAsksForOnOneConnection) {
  server_.respond({.status = 200, .body = "fine"});

  // Bodies read to the end, so the connection stays usable.
  auto plain = client_.perform({.url = server_.url("/a"), .maxBody = 100});
  ASSERT_TRUE(plain) << plain.error().message;
  auto gzip = client_.perform({.url = server_.url("/b"), .maxBody = 100, .acceptGzip = true});
  ASSERT_TRUE(gzip) << gzip.error().message;
  // For large bodies (past 1 MiB in libcurl 7.88) libcurl would announce
  // "Expect: 100-continue" and wait a second for a server that ignores it.
  std::string body((1 << 20) + 7, 'x');
  std::vector<std::string> headers = {"Content-Type: application/json"};
  auto start = steady_clock::now();
  auto post =
      client_.perform({.method = "POST", .url = server_.url("/c"), .headers = headers, .body = body, .maxBody = 100});
  ASSERT_TRUE(post) << post.error().message;
  EXPECT_LT(since(start), 500ms);

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(requests[0].headerNames(), ElementsAre("host"));
  EXPECT_THAT(requests[1].headerNames(), ElementsAre("host", "accept-encoding"));
  EXPECT_EQ(*requests[1].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_THAT(requests[2].headerNames(), ElementsAre("host", "content-type", "content-length"));
  EXPECT_EQ(*requests[2].header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(requests[2].body, body);
  EXPECT_EQ(server_.connectionCount(), 1u);
}

TEST_F(HttpClientTest, BodyCapKeepsExactlyTheCapAndTheStatus) {
  struct Case {
    const char* name;
    std::size_t bodySize;
    std::size_t cap;
    bool chunked;
  };
  const Case cases[] = {
      {"body of exactly the cap", 4096, 4096, false}, {"one byte over", 4097, 4096, false},
      {"one byte over, chunked", 4097, 4096, true},   {"a megabyte", 1 << 20, 8192, false},
      {"a megabyte, chunked", 1 << 20, 8192, true},   {"nothing kept", 100, 0, false},
      {"empty body, nothing kept", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body(c.bodySize, 'b');
    for (std::size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('A' + i % 26);
    server_.respond({.status = 203, .body = body, .chunked = c.chunked, .chunkSize = 1000});

    auto response = client_.perform({.url = server_.url("/big"), .maxBody = c.cap});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 203);
    EXPECT_EQ(response->body, body.substr(0, c.cap));
    EXPECT_EQ(response->truncated, c.bodySize > c.cap);
  }
}

TEST_F(HttpClientTest, GzipIsDecodedAndTheCapCountsDecodedBytes) {
  // gzip of 10000 times "a".
  const char compressed[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc1\x01\x0d\x00\x00\x00\xc2\xa0\xac\xef\x5f\xc2\x1c\x6e\x40"
      "\x01\x00\x00\x00\x00\x00\x00\x00\x00\xc0\xbf\x01\x97\xd4\x7e\x46\x10\x27\x00\x00";
  server_.respond({.headers = {{"Content-Encoding", "gzip"}}, .body = std::string(compressed, sizeof compressed - 1)});

  auto whole = client_.perform({.url = server_.url(), .maxBody = 20000, .acceptGzip = true});
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->body, std::string(10000, 'a'));
  EXPECT_FALSE(whole->truncated);

  auto capped = client_.perform({.url = server_.url(), .maxBody = 4096, .acceptGzip = true});
  ASSERT_TRUE(capped) << capped.error().message;
  EXPECT_EQ(capped->body, std::string(4096, 'a'));
  EXPECT_TRUE(capped->truncated);
}

TEST_F(HttpClientTest, FollowsTenRedirectsAndRefusesTheEleventh) {
  // /hops/<total>/<n> redirects to the next hop until n reaches total.
  server_.handle([](const testsupport::RecordedRequest& request) {
    int total = 0, n = 0;
    std::sscanf(request.target.c_str(), "/hops/%d/%d", &total, &n);
    if (n < total) {
      return ScriptedResponse::redirect(302, "/hops/" + std::to_string(total) + "/" + std::to_string(n + 1));
    }
    return ScriptedResponse{.body = "arrived"};
  });

  auto ten = client_.perform({.url = server_.url("/hops/10/0"), .maxBody = 100, .followRedirects = true});
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "arrived");

  auto eleven = client_.perform({.url = server_.url("/hops/11/0"), .followRedirects = true});
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message, "Get \"" + server_.url("/hops/11/0") + "\": stopped after 10 redirects");

  auto unfollowed = client_.perform({.url = server_.url("/hops/1/0")});
  ASSERT_TRUE(unfollowed) << unfollowed.error().message;
  EXPECT_EQ(unfollowed->status, 302);
}

TEST_F(HttpClientTest, HeaderTimeIsWhenTheFinalResponsesHeadersArrived) {
  server_.respondInOrder({
      ScriptedResponse::redirect(302, "/final"),
      {.body = "first half|second half", .pauseBeforeHeaders = 200ms, .pauseAfterBodyBytes = 11, .pauseInBody = 400ms},
  });

  auto start = steady_clock::now();
  auto response = client_.perform({.url = server_.url("/start"), .maxBody = 100, .followRedirects = true});
  auto end = steady_clock::now();
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "first half|second half");
  EXPECT_GE(since(start, response->headersAt), 200ms);  // not the redirect's headers
  EXPECT_LT(since(start, response->headersAt), 500ms);  // not the end of the body
  EXPECT_GE(since(start, end), 600ms);
}

TEST_F(HttpClientTest, ErrorsNameMethodQuotedRedactedUrlAndCause) {
  RefusingPort refusing;
  std::string p = refusing.hostPort();
  struct Case {
    const char* name;
    std::string_view method;
    std::string url;
    std::vector<std::string> headers;
    std::string prefix;
    std::string cause;  // a part of the cause
  };
  const Case cases[] = {
      {"refused", "GET", "http://" + p + "/x", {}, "Get \"http://" + p + "/x\": ", "Couldn't connect to server"},
      {"method capitalised",
       "POST",
       "http://" + p + "/x",
       {},
       "Post \"http://" + p + "/x\": ",
       "Couldn't connect to server"},
      {"password redacted",
       "GET",
       "http://user:s3cret@" + p + "/",
       {},
       "Get \"http://user:***@" + p + "/\": ",
       "Couldn't connect to server"},
      {"password that breaks the URL redacted, in the cause too",
       "GET",
       "http://user:s3c/ret@" + p + "/",
       {},
       "Get \"http://user:***@" + p + "/\": ",
       "invalid port \":***\" after host"},
      {"user-only token redacted",
       "GET",
       "http://s3cret@" + p + "/",
       {},
       "Get \"http://***@" + p + "/\": ",
       "Couldn't connect to server"},
      {"quote and control escaped",
       "GET",
       "http://" + p + "/a\"b\\\x01",
       {},
       "Get \"http://" + p + "/a\\\"b\\\\\\x01\": ",
       "invalid control character in URL"},
      {"other scheme",
       "GET",
       "ftp://" + p + "/",
       {},
       "Get \"ftp://" + p + "/\": ",
       "unsupported protocol scheme \"ftp\""},
      {"no scheme", "GET", p + "/x", {}, "Get \"" + p + "/x\": ", "unsupported protocol scheme \"\""},
      {"header injection",
       "POST",
       server_.url("/"),
       {"X-Api-Key: a\r\nX-Evil: 1"},
       "Post \"" + server_.url("/") + "\": ",
       "invalid header field value for \"X-Api-Key\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = client_.perform({.method = c.method, .url = c.url, .headers = c.headers});
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message, StartsWith(c.prefix));
    EXPECT_THAT(result.error().message.substr(c.prefix.size()), HasSubstr(c.cause));
    EXPECT_THAT(result.error().message, Not(HasSubstr("s3cret")));
  }
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(HttpClientTest, ServerThatNeverAnswersFailsAtTheLimit) {
  server_.respond({.neverAnswer = true});
  HttpClient client(HttpClientOptions{.timeout = 1s});

  auto start = steady_clock::now();
  auto result = client.perform({.url = server_.url("/hang")});
  ASSERT_FALSE(result);
  EXPECT_GE(since(start), 950ms);
  EXPECT_LT(since(start), 2s);
  EXPECT_THAT(result.error().message, StartsWith("Get \"" + server_.url("/hang") + "\": "));
  EXPECT_THAT(result.error().message, HasSubstr("timed out"));
}

TEST_F(HttpClientTest, ABodyCutShortAfterTheFinalHeadersKeepsTheResponse) {
  server_.handle([](const testsupport::RecordedRequest& request) -> ScriptedResponse {
    if (request.target == "/moved") return ScriptedResponse::redirect(301, "/hang");
    if (request.target == "/hang") return {.neverAnswer = true};
    return {.body = std::string(100, 'x'), .pauseAfterBodyBytes = 10, .pauseInBody = 3s};
  });
  HttpClient client(HttpClientOptions{.timeout = 500ms});

  auto stalled = client.perform({.url = server_.url("/stalls"), .maxBody = 1000});
  ASSERT_TRUE(stalled) << stalled.error().message;
  EXPECT_EQ(stalled->status, 200);
  EXPECT_EQ(stalled->body, std::string(10, 'x'));
  ASSERT_TRUE(stalled->bodyError);
  EXPECT_THAT(*stalled->bodyError, StartsWith("Get \"" + server_.url("/stalls") + "\": "));

  // The headers of a redirect are not the answer: a failed hop fails it all.
  auto redirected = client.perform({.url = server_.url("/moved"), .followRedirects = true});
  ASSERT_FALSE(redirected);
  EXPECT_THAT(redirected.error().message, HasSubstr("timed out"));
}

// The answer stands only once the final response's header block has ended;
// libcurl itself reports success for a peer that closes in the middle of it.
TEST_F(HttpClientTest, AReplyCutBeforeTheEndOfItsHeadersIsAFailure) {
  const std::string cut = "connection closed before the end of the response headers";
  struct Case {
    const char* name;
    std::string raw;
    std::string cause;  // empty: a response with this status and a body error
    long status = 0;
  };
  const Case cases[] = {
      {"inside a header line", "HTTP/1.1 200 OK\r\nContent-Le", cut},
      {"after a header line", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", cut},
      {"after the status line", "HTTP/1.1 200 OK\r\n", cut},
      {"final response after an interim one", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Le", cut},
      {"inside the status line", "HTTP/1.1 20", "Empty reply from server"},
      {"inside a chunk's size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5", "", 200},
      {"inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "", 200},
      {"inside the trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Tr", "", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.respond({.raw = c.raw});
    auto result = client_.perform({.method = "POST", .url = server_.url("/r"), .body = "{}", .maxBody = 100});
    if (!c.cause.empty()) {
      ASSERT_FALSE(result) << "status " << result->status;
      EXPECT_EQ(result.error().message, "Post \"" + server_.url("/r") + "\": " + c.cause);
      continue;
    }
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, c.status);
    EXPECT_TRUE(result->bodyError);
  }

  // A redirect that libcurl does not follow (no target) is still the answer.
  server_.respond({.raw = "HTTP/1.1 302 Found\r\nLocation:\r\nContent-Length: 0\r\n\r\n"});
  auto unfollowed = client_.perform({.url = server_.url("/r"), .followRedirects = true});
  ASSERT_TRUE(unfollowed) << unfollowed.error().message;
  EXPECT_EQ(unfollowed->status, 302);
}

// Every test here leans on the test server ending cleanly.
TEST(HttpTestServerTest, DestructionEndsHungConnectionsAndClosesEveryDescriptor) {
  auto openDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  auto before = openDescriptors();
  steady_clock::time_point destroying;
  {
    HttpClient client(HttpClientOptions{.timeout = 200ms});
    HttpTestServer silent;
    silent.respond({.neverAnswer = true});
    HttpTestServer holding;
    holding.holdConnections(true);
    HttpTestServer slow;
    slow.respond({.body = "late", .pauseBeforeHeaders = 30s});
    for (const HttpTestServer* server : {&silent, &holding, &slow}) {
      EXPECT_FALSE(client.perform({.url = server->url()}));
    }
    destroying = steady_clock::now();
  }
  EXPECT_LT(since(destroying), 1s);
  EXPECT_EQ(openDescriptors(), before);
}

TEST(HttpClientProxyTest, ProxiesComeFromTheClientsEnvironmentButNeverForTheLocalMachine) {
  HttpTestServer proxy;
  proxy.handle([](const testsupport::RecordedRequest& request) {
    return request.method == "CONNECT" ? ScriptedResponse{.status = 403} : ScriptedResponse{.body = "via proxy"};
  });
  HttpTestServer origin;
  std::string proxyUrl = proxy.url("");
  std::string originPort = std::to_string(origin.port());
  const std::string deadProxy = "http://" + RefusingPort().hostPort();

  struct Case {
    const char* name;
    HttpEnvironment env;
    std::string url;
    std::string proxyTarget;  // what the proxy saw, "" when it saw nothing
    bool originHit;
  };
  const Case cases[] = {
      {"http proxy for http", {.httpProxy = proxyUrl}, "http://example.invalid/p", "http://example.invalid/p", false},
      {"https proxy for https", {.httpsProxy = proxyUrl}, "https://example.invalid/p", "example.invalid:443", false},
      {"http proxy not for https", {.httpProxy = proxyUrl}, "https://example.invalid/p", "", false},
      {"all proxy for either", {.allProxy = proxyUrl}, "http://example.invalid/p", "http://example.invalid/p", false},
      {"the scheme's proxy wins",
       {.httpProxy = proxyUrl, .allProxy = deadProxy},
       "http://example.invalid/p",
       "http://example.invalid/p",
       false},
      {"loopback address direct", {.httpProxy = proxyUrl}, "http://127.0.0.1:" + originPort + "/", "", true},
      {"localhost direct", {.httpProxy = proxyUrl}, "http://localhost:" + originPort + "/", "", true},
      {"user list still keeps loopback direct",
       {.httpProxy = proxyUrl, .noProxy = "other.invalid"},
       "http://127.0.0.1:" + originPort + "/",
       "",
       true},
      {"no-proxy list honoured",
       {.httpProxy = proxyUrl, .noProxy = "example.invalid"},
       "http://example.invalid/p",
       "",
       false},
      {"no-proxy star", {.httpProxy = proxyUrl, .noProxy = "*"}, "http://example.invalid/p", "", false},
  };
  // The process's own variables are never consulted.
  ScopedEnv env;
  env.set("http_proxy", deadProxy).set("HTTPS_PROXY", deadProxy).set("ALL_PROXY", deadProxy);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t proxyBefore = proxy.requestCount();
    std::size_t originBefore = origin.requestCount();

    HttpClient client(HttpClientOptions{.timeout = 2s, .environment = c.env});
    auto result = client.perform({.url = c.url, .maxBody = 100});

    auto proxied = proxy.requests();
    if (c.proxyTarget.empty()) {
      EXPECT_EQ(proxied.size(), proxyBefore);
    } else {
      ASSERT_EQ(proxied.size(), proxyBefore + 1);
      EXPECT_EQ(proxied.back().target, c.proxyTarget);
    }
    EXPECT_EQ(origin.requestCount(), originBefore + (c.originHit ? 1 : 0));
    if (c.originHit) {
      EXPECT_TRUE(result) << result.error().message;
    }
  }
}

TEST(HttpClientUnixSocketTest, EveryConnectionGoesToTheSocket) {
  TempDir dir;
  HttpTestServer engine(HttpTestServer::UnixSocket{dir.path() + "/engine.sock"});
  engine.respond({.body = "{}"});

  HttpClient client(HttpClientOptions{.timeout = 2s,
                                      .unixSocketPath = dir.path() + "/engine.sock",
                                      .environment = {.httpProxy = "http://" + RefusingPort().hostPort()}});
  auto response = client.perform({.url = "http://docker/containers/web/json", .maxBody = 100});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "{}");
  ASSERT_EQ(engine.requestCount(), 1u);
  EXPECT_EQ(engine.requests()[0].target, "/containers/web/json");
  EXPECT_EQ(*engine.requests()[0].header("Host"), "docker");

  HttpClient missing(HttpClientOptions{.timeout = 2s, .unixSocketPath = dir.path() + "/none.sock"});
  auto failed = missing.perform({.url = "http://docker/x"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ENOENT);

  // A socket file that nothing listens on: refused, told apart from missing.
  std::string stalePath = dir.path() + "/stale.sock";
  platform::UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  stalePath.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  HttpClient refused(HttpClientOptions{.timeout = 2s, .unixSocketPath = stalePath});
  auto refusedResult = refused.perform({.url = "http://docker/x"});
  ASSERT_FALSE(refusedResult);
  EXPECT_EQ(refusedResult.error().code, ECONNREFUSED);
}

TEST(HttpClientUnixSocketTest, PathAsIsKeepsDotSegments) {
  TempDir dir;
  HttpTestServer engine(HttpTestServer::UnixSocket{dir.path() + "/engine.sock"});
  for (bool asIs : {false, true}) {
    HttpClient client(
        HttpClientOptions{.timeout = 2s, .unixSocketPath = dir.path() + "/engine.sock", .pathAsIs = asIs});
    ASSERT_TRUE(client.perform({.url = "http://docker/containers/../info/./json"}));
  }
  ASSERT_EQ(engine.requestCount(), 2u);
  EXPECT_EQ(engine.requests()[0].target, "/info/json");
  EXPECT_EQ(engine.requests()[1].target, "/containers/../info/./json");
}

// Server certificates: verification against the trust store the client's
// environment names, and the notAfter of whichever certificate the final
// response came with.
class HttpClientTlsTest : public ::testing::Test {
 protected:
  static std::chrono::sys_seconds inFuture(std::chrono::hours hours) {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + hours;
  }

  [[nodiscard]] HttpClient trustingOurCa() const {
    return HttpClient(HttpClientOptions{.timeout = 2s, .environment = {.caFile = caFile_}});
  }

  TestCa ca_;
  TempDir dir_;
  std::string caFile_ = dir_.write("ca.pem", ca_.certPem());
};

TEST_F(HttpClientTlsTest, CertificateEndIsReportedOnNewReusedAndRedirectedConnections) {
  auto endA = inFuture(std::chrono::hours(10 * 24 + 5));
  auto endB = inFuture(std::chrono::hours(400 * 24));
  HttpTestServer a(ca_.issue(endA));
  HttpTestServer b(ca_.issue(endB));
  HttpTestServer plain;
  a.respondInOrder({{.body = "a"}, {.body = "a"}, ScriptedResponse::redirect(302, b.url("/b"))});
  HttpClient client = trustingOurCa();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "new connection" : "reused connection");
    auto response = client.perform({.url = a.url("/a"), .maxBody = 10});
    ASSERT_TRUE(response) << response.error().message;
    ASSERT_TRUE(response->certNotAfter.has_value());
    EXPECT_EQ(*response->certNotAfter, endA);
  }
  EXPECT_EQ(a.connectionCount(), 1u);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "redirect, new connection" : "redirect, both reused");
    auto response = client.perform({.url = a.url("/to-b"), .maxBody = 10, .followRedirects = true});
    ASSERT_TRUE(response) << response.error().message;
    ASSERT_TRUE(response->certNotAfter.has_value());
    EXPECT_EQ(*response->certNotAfter, endB);
  }
  EXPECT_EQ(a.connectionCount(), 1u);
  EXPECT_EQ(b.connectionCount(), 1u);

  auto overHttp = client.perform({.url = plain.url()});
  ASSERT_TRUE(overHttp) << overHttp.error().message;
  EXPECT_FALSE(overHttp->certNotAfter.has_value());
}

TEST_F(HttpClientTlsTest, NoExpiryDateSaturates) {
  using namespace std::chrono;
  HttpTestServer server(ca_.issue(sys_days{year{9999} / December / 31} + 23h + 59min + 59s));
  HttpClient client = trustingOurCa();
  auto response = client.perform({.url = server.url()});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->certNotAfter, system_clock::time_point::max());
}

TEST_F(HttpClientTlsTest, VerificationFollowsTheTrustStoreOfTheEnvironment) {
  TempDir hashed;
  ca_.writeHashedDir(hashed.path());
  struct Case {
    const char* name;
    std::vector<std::string> names;  // the certificate's subject names
    std::chrono::hours validFor;
    std::string caFile;  // "": the system's
    std::string caDir;   // "": the system's
    std::string error;   // part of the error, "" for success
  };
  const Case cases[] = {
      {"our CA file", {"127.0.0.1"}, 24h, caFile_, "", ""},
      {"our CA directory beside the system file", {"127.0.0.1"}, 24h, "", hashed.path(), ""},
      {"system store", {"127.0.0.1"}, 24h, "", "", "unable to get local issuer certificate"},
      {"missing CA file",
       {"127.0.0.1"},
       24h,
       dir_.path() + "/missing.pem",
       "",
       "error setting certificate file: " + dir_.path() + "/missing.pem"},
      {"expired", {"127.0.0.1"}, -2h, caFile_, "", "certificate has expired"},
      {"other host name", {"example.invalid"}, 24h, caFile_, "", "no alternative certificate subject name matches"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server(ca_.issue(inFuture(c.validFor), c.names));
    HttpClient client(HttpClientOptions{.timeout = 2s, .environment = {.caFile = c.caFile, .caDir = c.caDir}});

    auto response = client.perform({.url = server.url("/tls")});
    if (c.error.empty()) {
      EXPECT_TRUE(response) << response.error().message;
      EXPECT_EQ(server.requestCount(), 1u);
    } else {
      ASSERT_FALSE(response);
      EXPECT_THAT(response.error().message, StartsWith("Get \"" + server.url("/tls") + "\": "));
      EXPECT_THAT(response.error().message, HasSubstr(c.error));
      EXPECT_EQ(server.requestCount(), 0u);
    }
  }
}

// The client moved away from fails its requests; it never touches the
// handle that went with the move.
TEST(HttpClientMoved, TheMovedFromClientFailsCleanly) {
  HttpClient client(HttpClientOptions{.timeout = 2s});
  HttpClient taken = std::move(client);
  auto response = client.perform({.url = "http://127.0.0.1:1/x"});  // NOLINT(bugprone-use-after-move)
  ASSERT_FALSE(response.has_value());
  EXPECT_NE(response.error().message.find("HTTP client moved away"), std::string::npos) << response.error().message;
}

}  // namespace
}  // namespace verdanth::platform
