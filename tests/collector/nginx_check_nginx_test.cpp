// collectNginx against the real nginx of tests/peers/nginx-peer.sh.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "internal/collector/nginx_check.h"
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

class NginxCheckNginx : public testsupport::PeerTest<testsupport::NginxPeer> {
 protected:
  static CheckResult check(const std::string& statusUrl, const std::string& url = "") {
    config::ServiceConfig service;
    service.Type = "nginx";
    service.StatusURL = statusUrl;
    service.URL = url;
    // One client for the whole test program, as the agent has one for its
    // whole life: later checks reuse its connections.
    static testsupport::TestChecks shared({.environment = {.caFile = peer().caFile}});
    return collectNginx(service, shared.context);
  }
};

constexpr const char* kCounters[] = {"accepts", "active", "handled", "reading", "requests", "waiting", "writing"};

void expectStubStatus(const CheckResult& result) {
  for (const char* key : kCounters) EXPECT_GE(intMetric(result.metrics, key), 0) << key;
  // This very request is being written and was counted.
  EXPECT_GE(intMetric(result.metrics, "active"), 1);
  EXPECT_GE(intMetric(result.metrics, "writing"), 1);
  EXPECT_GE(intMetric(result.metrics, "accepts"), 1);
  EXPECT_GE(intMetric(result.metrics, "requests"), 1);
  EXPECT_GE(intMetric(result.metrics, "latency_ms"), 0);
  EXPECT_EQ(result.metrics.find("error"), nullptr);
}

TEST_F(NginxCheckNginx, StubStatusPageIsUpWithAllCounters) {
  CheckResult result = check(peer().http("/nginx_status"));
  EXPECT_EQ(result.status, "up");
  EXPECT_EQ(result.metrics.size(), 9u);  // seven counters, latency_ms, status_code
  EXPECT_EQ(intMetric(result.metrics, "status_code"), 200);
  expectStubStatus(result);
}

TEST_F(NginxCheckNginx, OtherCodesAreDegraded) {
  // The page with code 403 still yields its counters.
  CheckResult forbidden = check(peer().http("/status-forbidden"));
  EXPECT_EQ(forbidden.status, "degraded");
  EXPECT_EQ(intMetric(forbidden.metrics, "status_code"), 403);
  expectStubStatus(forbidden);

  // An HTML error page: no counters, the response metrics all the same.
  CheckResult missing = check(peer().http("/notfound"));
  EXPECT_EQ(missing.status, "degraded");
  EXPECT_EQ(intMetric(missing.metrics, "status_code"), 404);
  EXPECT_GE(intMetric(missing.metrics, "latency_ms"), 0);
  EXPECT_EQ(missing.metrics.size(), 2u);
}

TEST_F(NginxCheckNginx, StatusUrlBeforeUrl) {
  EXPECT_EQ(check(peer().http("/nginx_status"), peer().http("/notfound")).status, "up");
  EXPECT_EQ(check("", peer().http("/nginx_status")).status, "up");
  EXPECT_EQ(check("", peer().http("/notfound")).status, "degraded");
}

TEST_F(NginxCheckNginx, CertificateExpiryOverHttps) {
  CheckResult result = check(peer().https("/nginx_status"));
  EXPECT_EQ(result.status, "up");
  expectStubStatus(result);
  EXPECT_EQ(intMetric(result.metrics, "cert_expiry_days"), 10);

  EXPECT_EQ(check(peer().http("/nginx_status")).metrics.find("cert_expiry_days"), nullptr);
}

TEST_F(NginxCheckNginx, LatencyEndsWhenTheHeadersArrive) {
  if (!peer().slowPages) GTEST_SKIP() << "nginx echo module missing";
  // Headers at once, the end of the body 1.5 s later.
  auto started = std::chrono::steady_clock::now();
  CheckResult result = check(peer().http("/slow-body"));
  auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(result.status, "up");
  EXPECT_GE(took, std::chrono::milliseconds(1500));  // the body was waited for
  EXPECT_LT(intMetric(result.metrics, "latency_ms"), 1000);
}

// A body that stalls after the headers still leaves an answer: the status
// stands and the read error is ignored.
TEST_F(NginxCheckNginx, BodyCutShortByTheTimeLimitStillCounts) {
  if (!peer().slowPages) GTEST_SKIP() << "nginx echo module missing";
  testsupport::TestChecks checks({.timeout = std::chrono::milliseconds(1000)});
  config::ServiceConfig service;
  service.StatusURL = peer().http("/stall");  // headers and a line, then nothing

  CheckResult result = collectNginx(service, checks.context);

  EXPECT_EQ(result.status, "up");
  EXPECT_EQ(intMetric(result.metrics, "status_code"), 200);
  EXPECT_LT(intMetric(result.metrics, "latency_ms"), 1000);
  EXPECT_EQ(result.metrics.find("error"), nullptr);
}

}  // namespace
}  // namespace verdanth::collector
