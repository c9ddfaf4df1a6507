/*
 * Runs collectHTTP against a scripted HttpTestServer in two cases where no complete response head
 * arrives: silence until the time limit, and a connection that ends inside the headers. Both must
 * give a down result whose metrics are just "error" and "ok" = false, with the URL in the error
 * text.
 */
#include "internal/collector/http_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/http_test_server.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

using ::testing::MatchesRegex;
using testsupport::HttpTestServer;

TEST(CollectHTTP, ServerThatNeverAnswersIsDownWithTheTimeLimit) {
  HttpTestServer server;
  server.respond({.neverAnswer = true});
  testsupport::TestChecks checks({.timeout = std::chrono::milliseconds(300)});
  config::ServiceConfig service;
  service.URL = server.url("/health");

  auto started = std::chrono::steady_clock::now();
  CheckResult result = collectHTTP(service, checks.context);
  auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(result.status, "down");
  ASSERT_EQ(result.metrics.size(), 2u);
  ASSERT_NE(result.metrics.find("error"), nullptr);
  const auto& error = std::get<std::string>(result.metrics.find("error")->get());
  // libcurl names the time it measured itself, which can read a millisecond
  // short of the limit; the text around the figure is what is fixed.
  EXPECT_THAT(error, MatchesRegex("Get \"" + service.URL + "\": Operation timed out after [0-9]+ milliseconds .*"));
  EXPECT_EQ(*result.metrics.find("ok"), payload::MetricValue(false));
  // Far above the 300 ms limit, to leave room for a slow machine, yet low enough to show that the
  // limit from the context ended the call.
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(CollectHTTP, AnAnswerCutInsideItsHeadersIsDown) {
  HttpTestServer server;
  // The status line is complete and says 200, but the text stops inside a header name, so a check
  // that trusted the status line alone would wrongly report up.
  server.respond({.raw = "HTTP/1.1 200 OK\r\nContent-Le"});
  config::ServiceConfig service;
  service.URL = server.url("/health");

  CheckResult result = collectHTTP(service, testsupport::TestChecks().context);

  EXPECT_EQ(result.status, "down");
  ASSERT_EQ(result.metrics.size(), 2u);
  ASSERT_NE(result.metrics.find("error"), nullptr);
  EXPECT_EQ(
      *result.metrics.find("error"),
      payload::MetricValue("Get \"" + service.URL + "\": connection closed before the end of the response headers"));
  EXPECT_EQ(*result.metrics.find("ok"), payload::MetricValue(false));
}

}  // namespace
}  // namespace verdanth::collector
