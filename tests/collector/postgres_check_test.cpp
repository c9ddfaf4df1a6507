// collectPostgres where no server answers: what is decided before anything
// is opened, and the failures of connecting.

#include "internal/collector/postgres_check.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>

#include "tests/support/loopback_listener.h"
#include "tests/support/metrics.h"
#include "tests/support/postgres_peer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

using testsupport::errorOf;
using testsupport::expectDown;
using namespace std::chrono_literals;
using testsupport::LoopbackListener;
using testsupport::PostgresPeer;

// True when something connected to the listener (the kernel accepted it).
bool anyoneConnected(const LoopbackListener& listener) {
  pollfd waiting{listener.fd(), POLLIN, 0};
  return ::poll(&waiting, 1, 0) > 0;
}

class PostgresCheck : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::clearPostgresEnvironment(env); }

  CheckResult check(const config::ServiceConfig& service) { return collectPostgres(service, checks.context); }

  testsupport::ScopedEnv env;
  testsupport::TestChecks checks;
};

// First in this file: once any check here has loaded libpq it stays.
TEST_F(PostgresCheck, NoDatabaseNamedLoadsNothing) {
  config::ServiceConfig service;
  service.Type = "postgres";
  expectDown(check(service), "db(권장) 또는 dsn 미설정");
  EXPECT_EQ(::dlopen("libpq.so.5", RTLD_LAZY | RTLD_NOLOAD), nullptr) << "libpq was loaded";
}

// libpq's own text for these quotes a piece of the string, which may be a
// piece of the password.
TEST_F(PostgresCheck, UnreadableStringsQuoteNothing) {
  const char* strings[] = {
      "host=127.0.0.1 password=ab c def",  // libpq: missing "=" after "def"
      "password='secret unterminated",     // unterminated quote
      "password=secret bogus_option=1",    // unknown option
      "postgres://u:secret@[::1/db",       // unclosed IPv6 bracket
      "postgresql://u:secret@h/db?bad",    // query parameter without "="
      "postgres://u:sec%zzret@h/db",       // bad percent escape
  };
  for (const char* dsn : strings) {
    CheckResult result = check(PostgresPeer::dsnEntry(dsn));
    expectDown(result, "연결 문자열 파싱 실패");
  }
}

TEST_F(PostgresCheck, UnsupportedSslModeOpensNothing) {
  LoopbackListener listener;
  const std::string target = "host=127.0.0.1 port=" + std::to_string(listener.port());
  struct Case {
    std::string dsn;
    const char* startup;  // PGSSLMODE as read at start-up
    const char* error;
  };
  const Case cases[] = {
      {target + " sslmode=prefer", "", R"(sslmode "prefer" 미지원)"},
      {target + " sslmode=allow", "", R"(sslmode "allow" 미지원)"},
      {"postgres://u@127.0.0.1:" + std::to_string(listener.port()) + "/db?sslmode=bogus", "",
       R"(sslmode "bogus" 미지원)"},
      {target, "verify_full", R"(sslmode "verify_full" 미지원)"},
      {target, "prefer", R"(sslmode "prefer" 미지원)"},
  };
  for (const Case& c : cases) {
    checks.context.kindOptions = {PostgresOptions{.environment = {.sslmode = c.startup}}};
    expectDown(check(PostgresPeer::dsnEntry(c.dsn)), c.error);
  }
  EXPECT_FALSE(anyoneConnected(listener));
}

TEST_F(PostgresCheck, RefusedConnectionGivesLibpqsText) {
  const std::string port = std::to_string(testsupport::unusedLoopbackPort());
  CheckResult result = check(PostgresPeer::dsnEntry("host=127.0.0.1 port=" + port + " password=secret"));
  expectDown(result, "connection to server at \"127.0.0.1\", port " + port +
                         " failed: Connection refused\n\tIs the server running on that host and accepting TCP/IP "
                         "connections?");
}

TEST_F(PostgresCheck, NameThatDoesNotResolveIsDown) {
  CheckResult result = check(PostgresPeer::dsnEntry("host=nonexistent.invalid password=secret"));
  EXPECT_EQ(result.status, "down");
  EXPECT_NE(errorOf(result).find("nonexistent.invalid"), std::string::npos) << errorOf(result);
  EXPECT_EQ(errorOf(result).find("secret"), std::string::npos);
}

// A port that accepts and never answers: the whole check ends at its
// deadline, not at libpq's leisure.
TEST_F(PostgresCheck, SilentServerEndsAtTheDeadline) {
  LoopbackListener listener;
  const std::string port = std::to_string(listener.port());
  for (std::chrono::milliseconds limit : {4000ms, 300ms}) {
    checks.context.limits.database = limit;
    auto started = std::chrono::steady_clock::now();
    CheckResult result = check(PostgresPeer::dsnEntry("host=127.0.0.1 port=" + port + " sslmode=disable"));
    auto took = std::chrono::steady_clock::now() - started;

    expectDown(result, "connection to server at \"127.0.0.1\", port " + port + " failed: timeout expired");
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + 1s);
    EXPECT_TRUE(anyoneConnected(listener));
  }
}

// Only host names are looked up; libpq gets the port list as given, one
// entry per address.
TEST_F(PostgresCheck, PortsThatDoNotMatchTheHostsAreRefused) {
  expectDown(check(PostgresPeer::dsnEntry("host=127.0.0.1,127.0.0.1,127.0.0.1 port=1,2")),
             "could not match 2 port numbers to 3 hosts");
}

}  // namespace
}  // namespace verdanth::collector
