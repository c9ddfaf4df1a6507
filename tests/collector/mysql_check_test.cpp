// collectMySQL where no server is needed: what it refuses before
// connecting, and a port that never answers.

#include "internal/collector/mysql_check.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/loopback_listener.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

using namespace std::chrono_literals;

bool connectorLoaded() {
  void* handle = ::dlopen("libmariadb.so.3", RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

CheckResult checkDsn(const std::string& dsn) {
  testsupport::TestChecks checks;
  config::ServiceConfig service;
  service.Type = "mysql";
  service.DSN = dsn;
  return collectMySQL(service, checks.context);
}

TEST(CollectMySQL, RefusesBeforeLoadingTheConnector) {
  // Each test runs in a process of its own under ctest; run alone, an
  // earlier test may have loaded it already.
  if (connectorLoaded()) GTEST_SKIP() << "the connector was loaded before this test";
  struct Case {
    const char* dsn;
    const char* error;
  };
  const Case cases[] = {
      {"", "db(권장) 또는 dsn 미설정"},
      {"monitor:secret@tcp(127.0.0.1:3306)", "dsn: no slash before the database name"},
      {"monitor:secret@tcp(127.0.0.1:3306)/?tls=custom", "dsn 옵션 \"tls\" 미지원"},
      {":secret@tcp(127.0.0.1:3306)/", "no user name: the connector would log in as the system user instead"},
  };
  for (const Case& c : cases) {
    CheckResult result = checkDsn(c.dsn);
    EXPECT_EQ(result.status, "down") << c.dsn;
    EXPECT_EQ(result.metrics.size(), 1u) << c.dsn;
    EXPECT_EQ(result.metrics.find("error") ? *result.metrics.find("error") : payload::MetricValue(""),
              payload::MetricValue(c.error))
        << c.dsn;
  }
  EXPECT_FALSE(connectorLoaded());
}

TEST(CollectMySQL, ServerThatNeverAnswersIsDownAtTheDeadline) {
  // The kernel completes the TCP handshake; nothing ever speaks.
  testsupport::LoopbackListener silent;
  std::string address = "127.0.0.1:" + std::to_string(silent.port());
  testsupport::TestChecks checks;
  config::ServiceConfig service;
  service.Type = "mysql";
  service.DSN = "monitor:secret@tcp(" + address + ")/";

  auto started = std::chrono::steady_clock::now();
  CheckResult result = collectMySQL(service, checks.context);
  auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(result.status, "down");
  ASSERT_NE(result.metrics.find("error"), nullptr);
  EXPECT_EQ(*result.metrics.find("error"), payload::MetricValue("connect to " + address + ": i/o timeout"));
  EXPECT_GE(took, checks.context.limits.database);
  EXPECT_LT(took, checks.context.limits.database + 1s);
}

}  // namespace
}  // namespace verdanth::collector
