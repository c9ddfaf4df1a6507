#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/collector/http.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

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
  EXPECT_TRUE(error.starts_with("Get \"" + service.URL + "\": Operation timed out after 3")) << error;
  EXPECT_EQ(*result.metrics.find("ok"), payload::MetricValue(false));
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(CollectHTTP, AnAnswerCutInsideItsHeadersIsDown) {
  HttpTestServer server;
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
