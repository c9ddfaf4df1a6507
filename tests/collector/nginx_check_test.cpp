/*
 * Runs collectNginx against a test HTTP server to pin down where an answer stops counting. A body
 * beyond the read limit is cut and still parsed, with the status left up, while a refused
 * connection or unfinished headers give down with the client's error as the only metric.
 */
#include "internal/collector/nginx_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/http_test_server.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

using testsupport::HttpTestServer;

TEST(CollectNginx, ParsesOnlyTheFirst4096Bytes) {
  const std::string cutLine = "Active connections: 12";
  // The filler is 4096 - 22 - 1 = 4073 bytes plus a newline, so the 22 bytes of cutLine end
  // exactly at byte 4096. The parser then sees 12 of 12345 and never reaches the Reading line.
  std::string body = std::string(4096 - cutLine.size() - 1, 'x') + "\n";
  body += "Active connections: 12345\nReading: 1 Writing: 2 Waiting: 3\n";
  HttpTestServer server;
  server.respond({.body = body});
  config::ServiceConfig service;
  service.StatusURL = server.url("/nginx_status");

  CheckResult result = collectNginx(service, testsupport::TestChecks().context);

  EXPECT_EQ(result.status, "up");
  ASSERT_NE(result.metrics.find("active"), nullptr);
  EXPECT_EQ(*result.metrics.find("active"), payload::MetricValue(std::int64_t{12}));
  EXPECT_EQ(result.metrics.find("reading"), nullptr);
  EXPECT_NE(result.metrics.find("latency_ms"), nullptr);
}

TEST(CollectNginx, NoResponseIsDownWithTheClientError) {
  std::string url;
  {
    HttpTestServer closed;  // gone again: its port now refuses connections
    url = closed.url("/nginx_status");
  }
  config::ServiceConfig service;
  // StatusURL stays empty, so the request, and the address quoted in the error, must come from
  // URL.
  service.URL = url;

  CheckResult result = collectNginx(service, testsupport::TestChecks().context);

  EXPECT_EQ(result.status, "down");
  ASSERT_EQ(result.metrics.size(), 1u);
  const auto& error = std::get<std::string>(result.metrics.find("error")->get());
  EXPECT_TRUE(error.starts_with("Get \"" + url + "\": ")) << error;
  EXPECT_NE(error.find("Couldn't connect to server"), std::string::npos) << error;
}

TEST(CollectNginx, AnAnswerCutInsideItsHeadersIsDown) {
  HttpTestServer server;
  // The 200 status line is whole, but no blank line ends the headers, so the code must not be
  // reported.
  server.respond({.raw = "HTTP/1.1 200 OK\r\nContent-Le"});
  config::ServiceConfig service;
  service.StatusURL = server.url("/nginx_status");

  CheckResult result = collectNginx(service, testsupport::TestChecks().context);

  EXPECT_EQ(result.status, "down");
  ASSERT_EQ(result.metrics.size(), 1u);
  ASSERT_NE(result.metrics.find("error"), nullptr);
  EXPECT_EQ(*result.metrics.find("error"),
            payload::MetricValue("Get \"" + service.StatusURL +
                                 "\": connection closed before the end of the response headers"));
}

}  // namespace
}  // namespace verdanth::collector
