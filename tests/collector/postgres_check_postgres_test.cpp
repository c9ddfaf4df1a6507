// collectPostgres against the real clusters of tests/peers/postgres-peer.sh.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "internal/collector/postgres_check.h"
#include "internal/config/dsn.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/metrics.h"
#include "tests/support/peer_test.h"
#include "tests/support/postgres_peer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

using testsupport::errorOf;
using namespace std::chrono_literals;
using testsupport::PostgresPeer;

constexpr const char* kIntegerKeys[] = {"total_connections", "active_connections", "db_size_bytes", "locks_count",
                                        "deadlocks",         "temp_bytes",         "dead_tuples",   "live_tuples"};
constexpr const char* kRatioKeys[] = {"cache_hit_ratio", "index_hit_ratio"};

std::int64_t integer(const CheckResult& result, const char* key) {
  const payload::MetricValue* value = result.metrics.find(key);
  if (value == nullptr || !std::holds_alternative<std::int64_t>(value->get())) {
    ADD_FAILURE() << "no integer " << key;
    return -1;
  }
  return std::get<std::int64_t>(value->get());
}

double ratio(const CheckResult& result, const char* key) {
  const payload::MetricValue* value = result.metrics.find(key);
  if (value == nullptr || !std::holds_alternative<double>(value->get())) {
    ADD_FAILURE() << "no double " << key;
    return -1;
  }
  return std::get<double>(value->get());
}

// No piece of the password, four bytes or more, in any text of the result.
void expectNoPasswordIn(const CheckResult& result) {
  const std::string& password = testsupport::PeerTest<PostgresPeer>::peer().password;
  const std::string text = errorOf(result);
  for (std::size_t at = 0; at + 4 <= password.size(); ++at) {
    EXPECT_EQ(text.find(password.substr(at, 4)), std::string::npos) << text;
  }
}

class PostgresCheckPostgres : public testsupport::PeerTest<testsupport::PostgresPeer> {
 protected:
  void SetUp() override {
    PeerTest::SetUp();
    if (HasFatalFailure()) return;
    testsupport::clearPostgresEnvironment(env);
  }

  CheckResult check(const config::ServiceConfig& service) { return collectPostgres(service, checks.context); }

  // A key=value string for the peer's monitor role.
  static std::string dsn(int port, const std::string& rest, const std::string& host = "127.0.0.1") {
    return "host=" + host + " port=" + std::to_string(port) + " user=" + peer().user +
           " password=" + config::pqValue(peer().password) + " dbname=" + peer().db + " " + rest;
  }

  testsupport::ScopedEnv env;
  testsupport::TestChecks checks;
};

TEST_F(PostgresCheckPostgres, StructuredSettingsGiveEveryKey) {
  CheckResult result = check(peer().entry(peer().user, peer().db));
  ASSERT_EQ(result.status, "up") << errorOf(result);
  EXPECT_EQ(result.metrics.size(), 10u);
  EXPECT_GE(integer(result, "total_connections"), 1);  // this very connection
  EXPECT_GE(integer(result, "active_connections"), 1);
  EXPECT_GT(integer(result, "db_size_bytes"), 1'000'000);
  EXPECT_GE(integer(result, "locks_count"), 1);  // the lock of the query reading pg_locks
  EXPECT_EQ(integer(result, "deadlocks"), 0);
  EXPECT_EQ(integer(result, "temp_bytes"), 0);
  EXPECT_EQ(integer(result, "dead_tuples"), 10);
  EXPECT_EQ(integer(result, "live_tuples"), 990);
  for (const char* key : kRatioKeys) {
    EXPECT_GT(ratio(result, key), 0) << key;
    EXPECT_LE(ratio(result, key), 100) << key;
  }
}

TEST_F(PostgresCheckPostgres, RatiosOfDatabasesWithoutReads) {
  struct Case {
    std::string db;
    double ratio;
  };
  for (const Case& c : {Case{peer().emptyDb, 100.0}, Case{peer().unreadDb, 0.0}}) {
    CheckResult result = check(peer().entry(peer().user, c.db));
    ASSERT_EQ(result.status, "up") << errorOf(result);
    EXPECT_EQ(result.metrics.size(), 10u) << c.db;
    for (const char* key : kRatioKeys) EXPECT_EQ(ratio(result, key), c.ratio) << c.db << " " << key;
    EXPECT_EQ(integer(result, "dead_tuples"), 0) << c.db;
    EXPECT_EQ(integer(result, "live_tuples"), 0) << c.db;
  }
}

TEST_F(PostgresCheckPostgres, QueryWithoutRightsLeavesOnlyItsKeyOut) {
  CheckResult result = check(peer().entry(peer().nolocksUser, peer().db));
  ASSERT_EQ(result.status, "up") << errorOf(result);
  EXPECT_EQ(result.metrics.find("locks_count"), nullptr);
  EXPECT_EQ(result.metrics.size(), 9u);
  for (const char* key : kIntegerKeys) {
    if (std::string_view(key) == "locks_count") continue;
    EXPECT_GE(integer(result, key), 0) << key;
  }
}

// The fourth query waits 20 s for this role: the deadline ends it, the keys
// of the three before stay, none after it comes.
TEST_F(PostgresCheckPostgres, DeadlineAfterThePingKeepsTheKeysAlreadyRead) {
  checks.context.limits.database = 3000ms;
  auto started = std::chrono::steady_clock::now();
  CheckResult result = check(peer().entry(peer().slowUser, peer().db));
  auto took = std::chrono::steady_clock::now() - started;

  ASSERT_EQ(result.status, "up") << errorOf(result);
  EXPECT_LT(took, 3000ms + 1s);
  for (const char* key : {"total_connections", "active_connections", "db_size_bytes", "locks_count"}) {
    EXPECT_NE(result.metrics.find(key), nullptr) << key;
  }
  EXPECT_EQ(result.metrics.size(), 4u);
}

TEST_F(PostgresCheckPostgres, ConnectionStringsInBothForms) {
  const std::string password = "Kq7%20m%27Zx%5C9vR";  // the peer's, percent-encoded
  ASSERT_EQ(peer().password, "Kq7 m'Zx\\9vR");
  const std::string url = "postgresql://" + peer().user + ":" + password + "@127.0.0.1:";
  const std::string root = "sslrootcert=" + peer().caFile;
  struct Case {
    std::string dsn;
    const char* why;
  };
  const Case cases[] = {
      {dsn(peer().plainPort, "sslmode=disable"), "key=value, plain"},
      {dsn(peer().tlsPort, ""), "no sslmode: TLS required, not verified"},
      {dsn(peer().tlsPort, "sslmode=verify-full " + root), "verified against the address"},
      {dsn(peer().tlsPort, "sslmode=verify-full " + root, "localhost"), "by name, verified"},
      {url + std::to_string(peer().plainPort) + "/" + peer().db + "?sslmode=disable", "URL, plain"},
      {dsn(peer().plainPort, "sslmode=disable", peer().plainSocketDir), "unix socket, not looked up"},
      {dsn(peer().plainPort, "sslmode=disable gssencmode=prefer"), "GSS encryption asked for, none offered"},
      {"postgres://" + peer().user + ":" + password + "@localhost:" + std::to_string(peer().tlsPort) + "/" + peer().db +
           "?sslmode=verify-full&" + root,
       "URL by name, verified"},
  };
  for (const Case& c : cases) {
    CheckResult result = check(PostgresPeer::dsnEntry(c.dsn));
    EXPECT_EQ(result.status, "up") << c.why << ": " << errorOf(result);
    EXPECT_EQ(result.metrics.size(), 10u) << c.why;
  }
}

TEST_F(PostgresCheckPostgres, FailuresGiveTheClientsTextAndNoPassword) {
  const std::string plain = std::to_string(peer().plainPort);
  const std::string tls = std::to_string(peer().tlsPort);
  struct Case {
    std::string dsn;
    std::string error;
  };
  const Case cases[] = {
      // The default is "require", which a server without TLS cannot give.
      {dsn(peer().plainPort, ""), "connection to server at \"127.0.0.1\", port " + plain +
                                      " failed: server does not support SSL, but SSL was required"},
      {"host=127.0.0.1 port=" + plain + " user=" + peer().user +
           " password=" + config::pqValue("not " + peer().password.substr(4)) + " sslmode=disable",
       "connection to server at \"127.0.0.1\", port " + plain +
           " failed: FATAL:  password authentication failed for user \"" + peer().user + "\""},
      {dsn(peer().tlsPort, "sslmode=verify-ca sslrootcert=/nonexistent/ca.pem"),
       "connection to server at \"127.0.0.1\", port " + tls +
           " failed: root certificate file \"/nonexistent/ca.pem\" does not exist\nEither provide the file or change "
           "sslmode to disable server certificate verification."},
      {dsn(peer().plainPort, "sslmode=disable port=notaport"),
       "invalid integer value \"notaport\" for connection option \"port\""},
  };
  for (const Case& c : cases) {
    CheckResult result = check(PostgresPeer::dsnEntry(c.dsn));
    EXPECT_EQ(result.status, "down");
    EXPECT_EQ(errorOf(result), c.error);
    expectNoPasswordIn(result);
  }
}

// Every address a host list gives is tried in turn: a refused one first
// does not end the check.
TEST_F(PostgresCheckPostgres, LaterHostOfAListAnswers) {
  const std::string refused = std::to_string(testsupport::unusedLoopbackPort());
  CheckResult result = check(PostgresPeer::dsnEntry(
      "host=127.0.0.1,localhost port=" + refused + "," + std::to_string(peer().plainPort) + " user=" + peer().user +
      " password=" + config::pqValue(peer().password) + " dbname=" + peer().db + " sslmode=disable"));
  EXPECT_EQ(result.status, "up") << errorOf(result);
}

// What the string leaves out comes from libpq's environment variables;
// sslmode from the variable as read at start-up.
TEST_F(PostgresCheckPostgres, EnvironmentFillsWhatTheStringLeavesOut) {
  env.set("PGHOST", "127.0.0.1")
      .set("PGPORT", std::to_string(peer().plainPort))
      .set("PGUSER", peer().user)
      .set("PGPASSWORD", peer().password);
  checks.context.kindOptions = {PostgresOptions{.environment = {.sslmode = "disable"}}};
  CheckResult result = check(PostgresPeer::dsnEntry("dbname=" + peer().db));
  EXPECT_EQ(result.status, "up") << errorOf(result);

  // The string wins over the environment.
  result = check(PostgresPeer::dsnEntry("dbname=" + peer().db + " sslmode=require"));
  EXPECT_EQ(result.status, "down");

  // "prefer" from the environment is refused as in a string.
  checks.context.kindOptions = {PostgresOptions{.environment = {.sslmode = "prefer"}}};
  result = check(PostgresPeer::dsnEntry("dbname=" + peer().db));
  EXPECT_EQ(errorOf(result), R"(sslmode "prefer" 미지원)");
}

// The structured form names the login in full: a login exported for some
// server (PGUSER, PGPASSWORD, a password file) is never offered in place of
// an empty one.
TEST_F(PostgresCheckPostgres, StructuredFormTakesNoLoginFromTheEnvironment) {
  testsupport::TempDir dir;
  std::string escaped;
  for (char c : peer().password) {
    if (c == ':' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  const std::string passfile = dir.write("pgpass", "*:*:*:*:" + escaped + "\n");
  ASSERT_EQ(::chmod(passfile.c_str(), 0600), 0);
  env.set("PGUSER", peer().user).set("PGPASSWORD", peer().password).set("PGPASSFILE", passfile);

  config::ServiceConfig noPassword = peer().entry(peer().user, peer().db);
  noPassword.DB->Password.clear();
  CheckResult result = check(noPassword);
  EXPECT_EQ(result.status, "down");
  EXPECT_NE(errorOf(result).find("no password supplied"), std::string::npos) << errorOf(result);

  result = check(peer().entry("", peer().db));
  EXPECT_EQ(result.status, "down");
  EXPECT_EQ(errorOf(result), "user 미설정: 빈 사용자 이름으로는 접속할 수 없음");

  EXPECT_EQ(check(peer().entry(peer().user, peer().db)).status, "up");
  // A connection string of its own still takes both from the environment.
  result = check(PostgresPeer::dsnEntry("host=127.0.0.1 port=" + std::to_string(peer().plainPort) +
                                        " dbname=" + peer().db + " sslmode=disable"));
  EXPECT_EQ(result.status, "up") << errorOf(result);
  // And the password file alone, where PGPASSWORD is not set.
  env.unset("PGPASSWORD");
  result = check(PostgresPeer::dsnEntry("host=127.0.0.1 port=" + std::to_string(peer().plainPort) +
                                        " dbname=" + peer().db + " sslmode=disable"));
  EXPECT_EQ(result.status, "up") << errorOf(result);
}

// A user id without an entry in the user database: libpq finds no user
// name, so the USER variable read at start-up stands in.
TEST_F(PostgresCheckPostgres, UserVariableWhenTheUserIdHasNoName) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to take a user id without a name";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const config::ServiceConfig service = PostgresPeer::dsnEntry(
      "host=127.0.0.1 port=" + std::to_string(peer().plainPort) + " password=" + config::pqValue(peer().password) +
      " dbname=" + peer().db + " sslmode=disable");
  auto checkAsNobody = [&](const std::string& loginUser) {
    if (::setgid(54321) != 0 || ::setuid(54321) != 0) std::_Exit(2);
    checks.context.loginUser = loginUser;
    CheckResult result = check(service);
    std::fputs(errorOf(result).c_str(), stderr);
    std::_Exit(result.status == "up" ? 0 : 1);
  };
  EXPECT_EXIT(checkAsNobody(peer().user), ::testing::ExitedWithCode(0), "no error");
  EXPECT_EXIT(checkAsNobody(""), ::testing::ExitedWithCode(1), "54321");
}

}  // namespace
}  // namespace verdanth::collector
