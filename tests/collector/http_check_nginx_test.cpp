// collectHTTP against the real nginx of tests/peers/nginx-peer.sh.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/collector/http_check.h"
#include "tests/support/metrics.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/peer_test.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

using payload::MetricValue;
using testsupport::intMetric;
using testsupport::metricKeys;
using testsupport::NginxPeer;

class HttpCheckNginx : public testsupport::PeerTest<testsupport::NginxPeer> {
 protected:
  static CheckResult check(const std::string& url) {
    config::ServiceConfig service;
    service.URL = url;
    // One client for the whole test program, as the agent has one for its
    // whole life: later checks reuse its connections.
    static testsupport::TestChecks shared({.environment = {.caFile = peer().caFile}});
    return collectHTTP(service, shared.context);
  }
};

TEST_F(HttpCheckNginx, StatusCodes) {
  struct Case {
    const char* path;
    const char* status;
    std::int64_t code;
    bool ok;
  };
  const Case cases[] = {
      {"/ok", "up", 200, true},
      {"/moved", "up", 200, true},  // 301 followed to /ok
      {"/notfound", "degraded", 404, false},
      {"/unavailable", "degraded", 503, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CheckResult result = check(peer().http(c.path));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(metricKeys(result.metrics), (std::vector<std::string>{"latency_ms", "ok", "status_code"}));
    EXPECT_EQ(intMetric(result.metrics, "status_code"), c.code);
    EXPECT_GE(intMetric(result.metrics, "latency_ms"), 0);
    ASSERT_NE(result.metrics.find("ok"), nullptr);
    EXPECT_EQ(*result.metrics.find("ok"), MetricValue(c.ok));
  }
}

TEST_F(HttpCheckNginx, LargeBodyIsReadOnlyInPart) {
  CheckResult big = check(peer().http("/big"));
  EXPECT_EQ(big.status, "up");
  EXPECT_EQ(intMetric(big.metrics, "status_code"), 200);

  // All but the first 64 KiB come at 1 KiB/s: draining this body would take
  // a quarter of an hour, reading 8 KiB of it takes no time.
  CheckResult slow = check(peer().http("/big-slow"));
  EXPECT_EQ(slow.status, "up");
  EXPECT_EQ(intMetric(slow.metrics, "status_code"), 200);
  EXPECT_LT(intMetric(slow.metrics, "latency_ms"), 2000);
}

TEST_F(HttpCheckNginx, LatencyIncludesTheBody) {
  if (!peer().slowPages) GTEST_SKIP() << "nginx echo module missing";
  // Headers at once, the end of the body 1.5 s later.
  CheckResult result = check(peer().http("/slow-body"));
  EXPECT_EQ(result.status, "up");
  EXPECT_GE(intMetric(result.metrics, "latency_ms"), 1500);
}

TEST_F(HttpCheckNginx, RedirectLoopIsDown) {
  std::string url = peer().http("/loop");
  CheckResult result = check(url);
  EXPECT_EQ(result.status, "down");
  payload::MetricsMap want;
  want.set("error", "Get \"" + url + "\": stopped after 10 redirects");
  want.set("ok", false);
  EXPECT_EQ(result.metrics, want);
}

TEST_F(HttpCheckNginx, CertificateExpiryOverHttpsAlsoOnAReusedConnection) {
  std::string tag = "/ok?reuse-" + std::to_string(::getpid()) + "-";

  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    CheckResult result = check(peer().https(tag + std::to_string(i)));
    EXPECT_EQ(result.status, "up");
    EXPECT_EQ(intMetric(result.metrics, "status_code"), 200);
    EXPECT_EQ(intMetric(result.metrics, "cert_expiry_days"), 10);  // the certificate ends in 10 days 5 hours
  }

  // The log's first field is the connection's serial number.
  std::string first = peer().accessLogLine(tag + "1");
  std::string second = peer().accessLogLine(tag + "2");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(first.substr(0, first.find(' ')), second.substr(0, second.find(' ')))
      << "second request on a new connection:\n"
      << first << "\n"
      << second;
}

TEST_F(HttpCheckNginx, UntrustedCertificateIsDownWithoutExpiry) {
  std::string url = peer().selfSigned("/ok");

  CheckResult result = check(url);

  EXPECT_EQ(result.status, "down");
  EXPECT_EQ(metricKeys(result.metrics), (std::vector<std::string>{"error", "ok"}));
  const auto& error = std::get<std::string>(result.metrics.find("error")->get());
  EXPECT_TRUE(error.starts_with("Get \"" + url + "\": SSL certificate problem")) << error;
}

TEST_F(HttpCheckNginx, PlainHttpHasNoCertificateExpiry) {
  // An https request first, so the check cannot lean on a fresh client.
  ASSERT_NE(check(peer().https("/ok")).metrics.find("cert_expiry_days"), nullptr);
  EXPECT_EQ(check(peer().http("/ok")).metrics.find("cert_expiry_days"), nullptr);
}

// A body that stalls after the headers still leaves an answer: the status
// stands and the read error is ignored.
TEST_F(HttpCheckNginx, BodyCutShortByTheTimeLimitStillCounts) {
  if (!peer().slowPages) GTEST_SKIP() << "nginx echo module missing";
  testsupport::TestChecks checks({.timeout = std::chrono::milliseconds(1000)});
  config::ServiceConfig service;
  service.URL = peer().http("/stall");  // headers and a line, then nothing

  CheckResult result = collectHTTP(service, checks.context);

  EXPECT_EQ(result.status, "up");
  EXPECT_EQ(intMetric(result.metrics, "status_code"), 200);
  EXPECT_GE(intMetric(result.metrics, "latency_ms"), 1000);
  EXPECT_EQ(result.metrics.find("error"), nullptr);
}

}  // namespace
}  // namespace verdanth::collector
