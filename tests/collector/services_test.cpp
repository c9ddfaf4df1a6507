#include "internal/collector/services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/collector/redis_check.h"
#include "tests/support/test_checks.h"
#include "tests/support/test_dns_server.h"

namespace verdanth::collector {
namespace {

using namespace std::chrono_literals;

payload::MetricsMap metrics(std::string error, bool withOk) {
  payload::MetricsMap map;
  map.set("error", std::move(error));
  if (withOk) map.set("ok", false);
  return map;
}

// Every service here names no usable address (the Redis address lacks its
// port), so each check gives up before any network traffic and its error
// tells which check ran.
TEST(CollectService, TypeWordSelectsTheCheckExactly) {
  const payload::MetricsMap http = metrics("url 미설정", true);
  const payload::MetricsMap nginx = metrics("status_url 미설정", false);
  const payload::MetricsMap redis = metrics("address no-port: missing port", false);
  const payload::MetricsMap noDatabase = metrics("db(권장) 또는 dsn 미설정", false);
  struct Case {
    const char* type;
    const payload::MetricsMap& want;
  };
  const Case cases[] = {
      {"postgres", noDatabase},
      {"mysql", noDatabase},
      {"redis", redis},
      {"nginx", nginx},
      {"Postgres", http},
      {"MYSQL", http},
      {"Redis", http},
      {"Nginx", http},
      {"nginx ", http},
      {" nginx", http},
      {"", http},
      {"http", http},
      {"web", http},
  };
  for (const Case& c : cases) {
    config::ServiceConfig service;
    service.Type = c.type;
    service.Name = "svc";
    service.Addr = "no-port";
    payload::ServicePayload entry = CollectService(bindService(service), testsupport::TestChecks().context);
    EXPECT_EQ(entry.Status, "down") << '"' << c.type << '"';
    EXPECT_EQ(entry.Metrics, c.want) << '"' << c.type << '"';
  }
}

TEST(CollectService, CopiesTheConfiguredFields) {
  config::ServiceConfig service;
  service.Type = "Postgres";
  service.Name = "orders";
  service.Runtime = "native";
  service.Container = "orders-db";
  service.URL = "";

  payload::ServicePayload entry = CollectService(bindService(service), testsupport::TestChecks().context);
  EXPECT_EQ(entry.Type, "Postgres");
  EXPECT_EQ(entry.Name, "orders");
  EXPECT_EQ(entry.Runtime, "native");
  EXPECT_EQ(entry.Container, "orders-db");
  EXPECT_EQ(entry.Image, "");
  EXPECT_EQ(entry.Status, "down");
}

// Every check that dials by itself looks names up where the context says:
// pointed at a server that never answers, each ends at its own limit with
// the lookup's timeout (the system's resolver would say "no such name").
TEST(CollectService, DialingChecksLookNamesUpWhereTheContextSays) {
  testsupport::TestDnsServer silent(testsupport::TestDnsServer::Silent{});
  testsupport::TestChecks checks;
  checks.context.kindOptions = {RedisOptions{.connect = 300ms}};
  checks.context.limits.database = 300ms;
  checks.context.resolver.servers = silent.servers();
  struct Case {
    const char* type;
    const char* addr;
    const char* dsn;
  };
  for (const Case& c : {Case{"redis", "hang.test:6379", ""}, Case{"postgres", "", "host=hang.test user=u password=p"},
                        Case{"mysql", "", "u:p@tcp(hang.test:3306)/"}}) {
    config::ServiceConfig service;
    service.Type = c.type;
    service.Addr = c.addr;
    service.DSN = c.dsn;
    payload::ServicePayload entry = CollectService(bindService(service), checks.context);
    EXPECT_EQ(entry.Status, "down") << c.type;
    EXPECT_EQ(entry.Metrics, metrics("lookup hang.test: timed out", false)) << c.type;
  }
}

}  // namespace
}  // namespace verdanth::collector
