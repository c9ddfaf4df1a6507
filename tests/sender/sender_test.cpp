/*
 * Sends encoded reports through a Sender to an HttpTestServer and checks both sides: the request
 * the server recorded and the result Send returned. Most tests script the answer with respond
 * before sending, then read requests or requestCount. Only a complete answer with status 200
 * counts as delivered; the failure tests pin the message and, for other statuses, the httpStatus
 * that refusesKey judges by. The last test joins Sender to a Backlog to show that a failed send
 * keeps the report.
 */
#include "internal/sender/sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/payload/report_json.h"
#include "internal/sender/backlog.h"
#include "tests/support/http_test_server.h"
#include "tests/support/small_report.h"

namespace verdanth::sender {
namespace {

using namespace std::chrono_literals;
using payload::HostPayload;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using testsupport::HttpTestServer;
using testsupport::smallReport;

// EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in a
// function that returns a string.
std::string encode(const HostPayload& r) {
  std::string out;
  EXPECT_TRUE(payload::writeReport(r, out));
  return out;
}

class SenderTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so neither scripted answers nor recorded
  // requests carry over.
  HttpTestServer server_;
};

TEST_F(SenderTest, PostsTheReportWithExactlyItsHeadersAndIgnoresTheAnswer) {
  // The padding makes the answer more than 10,000 bytes long; Send must still succeed on its
  // status.
  server_.respond({.status = 200, .body = "{\"stored\":true, \"padding\":\"" + std::string(10000, 'x') + "\"}"});
  Sender sender = New(server_.url("/api/report"), "k-123");

  const std::string body = encode(smallReport("web-01"));
  ASSERT_TRUE(sender.Send(body));

  auto requests = server_.requests();
  // Fatal, since the next line indexes the first request.
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/report");
  // The match is exact: a header that an HTTP client adds by itself, such as Accept or User-Agent,
  // fails the test. These names are in lower case, so the capitalisation is checked on the raw
  // list further down.
  EXPECT_THAT(request.headerNames(), UnorderedElementsAre("host", "content-type", "x-api-key", "content-length"));
  EXPECT_EQ(*request.header("Content-Type"), "application/json");
  EXPECT_EQ(*request.header("Content-Length"), std::to_string(request.body.size()));
  EXPECT_EQ(request.body, body);
  // The header leaves in canonical capitalisation.
  auto key = std::find_if(request.headers.begin(), request.headers.end(),
                          [](const auto& h) { return h.first == "X-Api-Key"; });
  ASSERT_NE(key, request.headers.end());
  EXPECT_EQ(key->second, "k-123");
}

TEST_F(SenderTest, ReportsShareOneConnectionWhenTheAnswersAreShort) {
  server_.respond({.status = 200, .body = "{\"stored\":true}"});
  Sender sender = New(server_.url("/"), "k");
  ASSERT_TRUE(sender.Send(encode(smallReport("web-01"))));
  ASSERT_TRUE(sender.Send(encode(smallReport("web-01"))));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Equal connection values show that the second report reused the first one's connection.
  EXPECT_EQ(requests[0].connection, requests[1].connection);
}

TEST_F(SenderTest, WithoutAKeyTheKeyHeaderIsLeftOut) {
  Sender sender = New(server_.url("/"), "");
  ASSERT_TRUE(sender.Send(encode(smallReport("web-01"))));
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_THAT(server_.requests()[0].headerNames(), UnorderedElementsAre("host", "content-type", "content-length"));
}

TEST_F(SenderTest, AnyStatusButTwoHundredFails) {
  Sender sender = New(server_.url("/"), "k");
  // 201 and 204 are successes in HTTP, yet here they fail like the rest, because only 200 confirms
  // the report.
  for (int status : {201, 204, 302, 500, 503}) {
    SCOPED_TRACE(status);
    // HTTP allows no body with a 204.
    server_.respond({.status = status, .body = status == 204 ? "" : "no"});
    auto sent = sender.Send(encode(smallReport("web-01")));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "HTTP " + std::to_string(status));
    EXPECT_EQ(sent.error().httpStatus, status);
  }
}

// Only the status decides, never the words of a message.
TEST(RefusesKey, TellsARefusedKeyByTheStatusAlone) {
  struct Case {
    platform::Error error;
    bool refused;
  };
  for (const Case& c :
       {Case{{.message = "HTTP 401", .httpStatus = 401}, true}, Case{{.message = "HTTP 403", .httpStatus = 403}, true},
        Case{{.message = "HTTP 404", .httpStatus = 404}, false},
        Case{{.message = "HTTP 500", .httpStatus = 500}, false},
        Case{{.message = "HTTP 401"}, false},  // a client's text that happens to read so
        Case{{.message = "Post \"http://h/\": timed out"}, false}}) {
    EXPECT_EQ(refusesKey(c.error), c.refused) << c.error.message << " / " << c.error.httpStatus;
  }
}

// A client that sends "Expect: 100-continue" holds back the body until the server agrees or a wait
// runs out. The time limit catches such a pause, and the missing Expect header shows that none was
// asked for.
TEST_F(SenderTest, LargeReportGoesOutWholeWithoutWaitingForContinue) {
  HostPayload r = smallReport("web-01");
  for (int i = 0; i < 40; ++i) {
    payload::ServicePayload service;
    service.Type = "http";
    service.Name = "service-" + std::to_string(i);
    service.Runtime = "native";
    service.Status = "up";
    service.Metrics.set("latency_ms", std::int64_t{i});
    r.Services.push_back(service);
  }
  std::string expected = encode(r);
  // Guards the test itself: should the report format shrink, this fails instead of quietly testing
  // a small body.
  ASSERT_GT(expected.size(), 2048u);
  Sender sender = New(server_.url("/"), "k");

  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(sender.Send(expected));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Expect"), nullptr);
  EXPECT_EQ(server_.requests()[0].body, expected);
}

TEST_F(SenderTest, ServerThatNeverAnswersTimesOut) {
  server_.respond({.neverAnswer = true});
  // Built directly instead of through New, to set a short timeout.
  Sender sender(server_.url("/"), "k", {.timeout = 1s});

  auto start = std::chrono::steady_clock::now();
  auto sent = sender.Send(encode(smallReport("web-01")));
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(sent);
  EXPECT_THAT(sent.error().message, StartsWith("Post \"" + server_.url("/") + "\": "));
  EXPECT_THAT(sent.error().message, HasSubstr("timed out"));
  // The lower bound shows that the timeout ended the wait and not an early failure, with 50 ms of
  // slack. The upper bound fails if the 1 s timeout were run through twice.
  EXPECT_GE(elapsed, 950ms);
  EXPECT_LT(elapsed, 2s);
}

// A 200 whose header block never ended is no proof the server kept the
// report, so it stays held.
TEST_F(SenderTest, AnAnswerCutInsideItsHeadersKeepsTheReport) {
  // The status line is complete and says 200; the bytes stop in the middle of a header name.
  // Judging by the status alone would take this for a delivery.
  server_.respond({.raw = "HTTP/1.1 200 OK\r\nContent-Le"});
  Sender sender = New(server_.url("/api"), "k");
  Backlog backlog(120);
  backlog.Push(smallReport("web-01"));

  // Flush hands the body to the callback, and the error of Send must come back from it unchanged.
  auto flushed = backlog.Flush([&sender](std::string_view body) { return sender.Send(body); });
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message,
            "Post \"" + server_.url("/api") + "\": connection closed before the end of the response headers");
  EXPECT_EQ(backlog.Len(), 1u);
  // The failed report was sent once and not tried again within the same flush.
  EXPECT_EQ(server_.requestCount(), 1u);
}

}  // namespace
}  // namespace verdanth::sender
