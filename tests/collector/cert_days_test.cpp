#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "internal/collector/http_get.h"

namespace verdanth::collector {
namespace {

using namespace std::chrono;
using std::chrono::system_clock;

const system_clock::time_point kNow = sys_days{2026y / March / 1} + 12h;

TEST(CertDaysLeft, Cases) {
  struct Case {
    const char* name;
    std::optional<system_clock::time_point> notAfter;
    system_clock::time_point now;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"47 hours left", kNow + 47h, kNow, 1},
      {"23 hours left", kNow + 23h, kNow, 0},
      {"expired 23 hours ago", kNow - 23h, kNow, 0},
      {"expired 25 hours ago", kNow - 25h, kNow, -1},
      {"a nanosecond short of two days", kNow + 48h - 1ns, kNow, 1},
      {"exactly two days", kNow + 48h, kNow, 2},
      {"10 days 5 hours", kNow + days{10} + 5h, kNow, 10},
      {"no certificate", std::nullopt, kNow, std::nullopt},
      // INT64_MAX nanoseconds are 106751.99 days.
      {"saturates upward", system_clock::time_point::max(), system_clock::time_point::min(), 106751},
      {"saturates downward", system_clock::time_point::min(), system_clock::time_point::max(), -106751},
      {"far future from now", system_clock::time_point::max(), kNow, (system_clock::time_point::max() - kNow) / 24h},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(certDaysLeft(c.notAfter, c.now), c.want) << c.name;
  }
}

TEST(AddCertExpiry, AddsOnlyWithACertificate) {
  payload::MetricsMap metrics;
  metrics.set("status_code", std::int64_t{200});
  payload::MetricsMap before = metrics;

  platform::HttpResponse plain;
  addCertExpiry(metrics, plain, kNow);
  EXPECT_EQ(metrics, before);

  platform::HttpResponse tls;
  tls.certNotAfter = kNow + days{30} + 1h;
  addCertExpiry(metrics, tls, kNow);
  ASSERT_NE(metrics.find("cert_expiry_days"), nullptr);
  EXPECT_EQ(*metrics.find("cert_expiry_days"), payload::MetricValue(std::int64_t{30}));
}

}  // namespace
}  // namespace verdanth::collector
