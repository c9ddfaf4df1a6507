/*
 * Runs the HTTP client against a scripted local server and checks both sides: the requests the
 * server recorded and the result the client handed back. A call ends either in an error, with a
 * message such as Get, the quoted URL and the cause, or in a response, which carries a body error
 * if the body broke off after the final headers. Tests that depend on a time limit build their own
 * client with a shorter one than the fixture's. The last two tests cover the server's own shutdown
 * and a client that has been moved from.
 */
#include "internal/platform/net/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>

#include "tests/support/http_test_server.h"
#include "tests/support/loopback_listener.h"

namespace verdanth::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::HttpTestServer;
using testsupport::RefusingPort;
using testsupport::ScriptedResponse;

// The default end is evaluated at each call, so the one-argument form gives the time elapsed up to
// now. The cast drops fractions of a millisecond.
std::chrono::milliseconds since(steady_clock::time_point start, steady_clock::time_point end = steady_clock::now()) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
}

// GoogleTest builds a new fixture for each test, so request and connection counts start from zero.
// Members are destroyed in reverse order, so the client goes before the server it may still be
// connected to.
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
  // Half a second is well below the one-second wait for a 100 Continue reply, so that wait can't
  // pass unnoticed.
  EXPECT_LT(since(start), 500ms);

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // These lists are exact, so a header libcurl adds by default, such as Accept, would fail the
  // test, and so would Accept-Encoding on a request that didn't ask for gzip.
  EXPECT_THAT(requests[0].headerNames(), ElementsAre("host"));
  EXPECT_THAT(requests[1].headerNames(), ElementsAre("host", "accept-encoding"));
  EXPECT_EQ(*requests[1].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_THAT(requests[2].headerNames(), ElementsAre("host", "content-type", "content-length"));
  EXPECT_EQ(*requests[2].header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(requests[2].body, body);
  EXPECT_EQ(server_.connectionCount(), 1u);
}

// The handle stays set up between requests alike: each still sends its own
// body, and a request of another shape nothing of the one before.
TEST_F(HttpClientTest, EachRequestSendsItsOwnBodyAndHeadersWhateverCameBefore) {
  server_.respond({.status = 200});
  const std::vector<std::string> json = {"Content-Type: application/json"};
  const std::vector<std::string> text = {"Content-Type: text/plain"};
  // The span and the views own nothing: json and text above must outlive the table.
  struct Case {
    std::string_view method;
    std::span<const std::string> headers;
    std::string_view body;
  };
  // The order of the rows matters. "one" is followed by the longer "second", where a stale length
  // would send 3 bytes of 6. An empty PUT follows one with a body, and a GET sits between two
  // POSTs, so a leftover body or method would show.
  const std::vector<Case> cases = {
      {"POST", json, "one"}, {"POST", json, "second"}, {"PUT", json, "x"},       {"PUT", json, ""},
      {"POST", text, "3"},   {"GET", text, ""},        {"POST", text, "fourth"},
  };
  for (const Case& c : cases) {
    auto sent = client_.perform({.method = c.method, .url = server_.url("/r"), .headers = c.headers, .body = c.body});
    ASSERT_TRUE(sent) << sent.error().message;
  }
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].method, cases[i].method);
    EXPECT_EQ(requests[i].body, cases[i].body);
    // "Content-Type: " is 14 characters long, so the rest is the bare value.
    EXPECT_EQ(*requests[i].header("Content-Type"), cases[i].headers.front().substr(14));
    const std::string* length = requests[i].header("Content-Length");
    // header() gives null for a header that wasn't sent. An empty body is expected to go without
    // Content-Length, for the PUT as well as the GET.
    EXPECT_EQ(length != nullptr ? *length : "", cases[i].body.empty() ? "" : std::to_string(cases[i].body.size()));
  }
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
    // A letter that depends on its position breaks up the run of b every 997 bytes: 'A' at 0, 'J'
    // at 997. A lost or repeated piece would then change the text, not only its length.
    for (std::size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('A' + i % 26);
    // In the chunked cases, pieces of 1000 bytes don't line up with the caps: 4096 falls inside
    // the fifth piece, so the client has to keep part of a piece.
    server_.respond({.status = 203, .body = body, .chunked = c.chunked, .chunkSize = 1000});

    auto response = client_.perform({.url = server_.url("/big"), .maxBody = c.cap});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 203);
    EXPECT_EQ(response->body, body.substr(0, c.cap));
    // Reaching the cap isn't truncation, only going past it is: 4096 bytes under a cap of 4096
    // gives false, 4097 gives true. With a cap of 0, a 100-byte body counts as truncated and an
    // empty one doesn't.
    EXPECT_EQ(response->truncated, c.bodySize > c.cap);
  }
}

TEST_F(HttpClientTest, GzipIsDecodedAndTheCapCountsDecodedBytes) {
  // gzip of 10000 times "a".
  const char compressed[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc1\x01\x0d\x00\x00\x00\xc2\xa0\xac\xef\x5f\xc2\x1c\x6e\x40"
      "\x01\x00\x00\x00\x00\x00\x00\x00\x00\xc0\xbf\x01\x97\xd4\x7e\x46\x10\x27\x00\x00";
  // The data contains zero bytes, so its length must be given. The 1 taken off is the literal's
  // terminator.
  server_.respond({.headers = {{"Content-Encoding", "gzip"}}, .body = std::string(compressed, sizeof compressed - 1)});

  auto whole = client_.perform({.url = server_.url(), .maxBody = 20000, .acceptGzip = true});
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->body, std::string(10000, 'a'));
  EXPECT_FALSE(whole->truncated);

  // The compressed body is far smaller than 4096 bytes, so a cap on bytes received would never be
  // reached. Truncation here can only come from counting decoded bytes.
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

  // Requests 0 to 9 are redirected and /hops/10/10 answers, which makes exactly ten redirects.
  // With a total of 11, the request for n = 10 is redirected once more, and that one is refused.
  auto ten = client_.perform({.url = server_.url("/hops/10/0"), .maxBody = 100, .followRedirects = true});
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "arrived");

  auto eleven = client_.perform({.url = server_.url("/hops/11/0"), .followRedirects = true});
  ASSERT_FALSE(eleven);
  // The message names the URL the caller asked for, not the hop where the client gave up.
  EXPECT_EQ(eleven.error().message, "Get \"" + server_.url("/hops/11/0") + "\": stopped after 10 redirects");

  // Without followRedirects the 302 itself is the answer and no error.
  auto unfollowed = client_.perform({.url = server_.url("/hops/1/0")});
  ASSERT_TRUE(unfollowed) << unfollowed.error().message;
  EXPECT_EQ(unfollowed->status, 302);
}

TEST_F(HttpClientTest, HeaderTimeIsWhenTheFinalResponsesHeadersArrived) {
  // The final answer waits 200 ms before its headers, then 400 ms more after 11 bytes, which is
  // "first half|". The right time therefore lies a little past 200 ms: one near 0 would belong to
  // the redirect, and one of 600 ms or more to the end of the body.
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
  // In the row with "s3c/ret" the slash ends the host part early, so "s3c" is read as a port and
  // would turn up in the cause unless hidden there too. In the escaping row, the quote and the
  // backslash each gain a backslash, and the byte 1 is written as the four characters \x01.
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
    // The prefix is cut off first, so the cause must appear after it. Otherwise "ftp" in the
    // quoted URL could be mistaken for part of the cause.
    EXPECT_THAT(result.error().message.substr(c.prefix.size()), HasSubstr(c.cause));
    EXPECT_THAT(result.error().message, Not(HasSubstr("s3cret")));
  }
  // Only the header injection row is aimed at this server, so a count of zero shows that the bad
  // header was refused before anything was sent.
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(HttpClientTest, ServerThatNeverAnswersFailsAtTheLimit) {
  server_.respond({.neverAnswer = true});
  // The limit is half the fixture's, so the upper bound of 2s below tells the two apart.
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
    // The server sends 10 of the 100 bytes and then pauses for 3 s, far beyond this client's 500
    // ms, so the time limit strikes in mid-body with the status already known.
    return {.body = std::string(100, 'x'), .pauseAfterBodyBytes = 10, .pauseInBody = 3s};
  });
  HttpClient client(HttpClientOptions{.timeout = 500ms});

  auto stalled = client.perform({.url = server_.url("/stalls"), .maxBody = 1000});
  ASSERT_TRUE(stalled) << stalled.error().message;
  EXPECT_EQ(stalled->status, 200);
  EXPECT_EQ(stalled->body, std::string(10, 'x'));
  // A body cut short is reported beside the status and the bytes received, so callers must look at
  // bodyError before taking a body as complete.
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
  // The blank line that ends the final headers is the divide. Rows cut before it are failures,
  // including the one whose interim 100 reply had a blank line of its own. The three chunked rows
  // are cut after it, so the 200 stands and the damage is reported as a body error.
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
      // A failed result holds no response, so the checks below don't apply.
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
  // Opening the directory takes a descriptor too, and it is listed with the rest. Both counts
  // include it, so it cancels out in the comparison.
  auto openDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  auto before = openDescriptors();
  // Declared outside the block so that the time is still there once the destructors have run.
  steady_clock::time_point destroying;
  {
    HttpClient client(HttpClientOptions{.timeout = 200ms});
    HttpTestServer silent;
    silent.respond({.neverAnswer = true});
    HttpTestServer holding;
    holding.holdConnections(true);
    HttpTestServer slow;
    slow.respond({.body = "late", .pauseBeforeHeaders = 30s});
    // Each request gives up after 200 ms and leaves its server busy in a different way: never
    // answering, holding the connection, or partway through a 30 s pause.
    for (const HttpTestServer* server : {&silent, &holding, &slow}) {
      EXPECT_FALSE(client.perform({.url = server->url()}));
    }
    // As the last statement of the block, this starts the clock just before the three servers and
    // the client are destroyed. Finishing within 1 s means the 30 s pause was broken off, not
    // waited out.
    destroying = steady_clock::now();
  }
  EXPECT_LT(since(destroying), 1s);
  EXPECT_EQ(openDescriptors(), before);
}

// The client moved away from fails its requests; it never touches the
// handle that went with the move.
TEST(HttpClientMoved, TheMovedFromClientFailsCleanly) {
  HttpClient client(HttpClientOptions{.timeout = 2s});
  // taken stays alive to the end of the test, so the handle still exists while the emptied client
  // is used.
  HttpClient taken = std::move(client);
  auto response = client.perform({.url = "http://127.0.0.1:1/x"});  // NOLINT(bugprone-use-after-move)
  ASSERT_FALSE(response.has_value());
  // The text must be the client's own. A connection error would mean the request had been tried.
  EXPECT_NE(response.error().message.find("HTTP client moved away"), std::string::npos) << response.error().message;
}

}  // namespace
}  // namespace verdanth::platform
