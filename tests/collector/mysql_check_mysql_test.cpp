// collectMySQL against the real MariaDB of tests/peers/mysql-peer.sh.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "internal/collector/mysql_check.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/metrics.h"
#include "tests/support/mysql_peer.h"
#include "tests/support/peer_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

using payload::MetricValue;
using testsupport::errorOf;
using testsupport::MySQLPeer;

// The up tests pair this list with a size check of 7, which makes it exact: a counter that is
// missing or renamed fails its lookup, and an extra metric fails the count. A new counter needs a
// change here and in both size checks.
constexpr const char* kKeys[] = {"aborted_connects",  "max_connections", "questions", "slow_queries",
                                 "threads_connected", "threads_running", "uptime"};

class MySQLCheckMySQL : public testsupport::PeerTest<testsupport::MySQLPeer> {
 protected:
  // Gives the connection as a DSN string alone; the test of the separate db fields fills its own
  // ServiceConfig and calls check directly.
  static CheckResult checkDsn(const std::string& dsn) {
    config::ServiceConfig service;
    service.Type = "mysql";
    service.DSN = dsn;
    return check(service);
  }

  static CheckResult check(const config::ServiceConfig& service) {
    testsupport::TestChecks checks;
    return collectMySQL(service, checks.context);
  }
};

// A missing or non-integer metric is recorded as a failure without ending the test, so a loop over
// the keys goes on to the next one. The -1 lies outside what callers accept, and returning early
// keeps std::get from throwing on another type.
std::int64_t intMetric(const CheckResult& result, const char* key) {
  const MetricValue* value = result.metrics.find(key);
  if (value == nullptr || !std::holds_alternative<std::int64_t>(value->get())) {
    ADD_FAILURE() << "no integer " << key;
    return -1;
  }
  return std::get<std::int64_t>(value->get());
}

// No three characters in a row of the password appear in the text.
void expectNoPieceOf(const std::string& password, const std::string& text) {
  // Adding 3 to i, not subtracting it from the unsigned size, keeps a password shorter than three
  // characters from wrapping around; such a password is simply not checked. The 13 characters of
  // "Wr0ng:p@ss/Zq" give 11 pieces, from "Wr0" to "/Zq".
  for (std::size_t i = 0; i + 3 <= password.size(); ++i) {
    EXPECT_EQ(text.find(password.substr(i, 3)), std::string::npos) << "\"" << password.substr(i, 3) << "\" in " << text;
  }
}

void expectUpWithCounters(const CheckResult& result, const std::string& how) {
  EXPECT_EQ(result.status, "up") << how << ": " << errorOf(result);
  EXPECT_EQ(result.metrics.size(), 7u) << how;
  for (const char* key : kKeys) EXPECT_GE(intMetric(result, key), 0) << how << ": " << key;
}

TEST_F(MySQLCheckMySQL, UpWithTheSevenCounters) {
  CheckResult result = checkDsn(peer().dsn());
  expectUpWithCounters(result, "dsn");
  // The one counter with a value known beforehand, as the peer supplies it; the others depend on
  // what the server has done so far and get lower bounds only.
  EXPECT_EQ(intMetric(result, "max_connections"), peer().maxConnections);
  // This very connection is connected and running its query.
  EXPECT_GE(intMetric(result, "threads_connected"), 1);
  EXPECT_GE(intMetric(result, "threads_running"), 1);
  EXPECT_GE(intMetric(result, "questions"), 1);
}

TEST_F(MySQLCheckMySQL, EveryWayOfNamingTheServerReachesIt) {
  const MySQLPeer& server = peer();
  // The default host "localhost" must reach the TCP port, never the
  // connector's idea of a local socket.
  for (const char* host : {"", "localhost", "127.0.0.1"}) {
    config::ServiceConfig service;
    service.Type = "mysql";
    service.DB = config::DBConn{.Host = host, .Port = server.port, .User = server.user, .Password = server.password};
    expectUpWithCounters(check(service), std::string("db host \"") + host + "\"");
  }

  testsupport::ScopedEnv env;
  // The tls=true DSN below verifies the server against this CA. The failure test expects the same
  // option to be refused, so the setting must not outlive this test.
  env.set("SSL_CERT_FILE", server.caFile);
  // The escaped time_zone decodes to '+00:00' with its quotes; a bare plus in a query string could
  // be read as a space.
  const std::string dsns[] = {
      server.user + ":" + server.password + "@unix(" + server.socket + ")/",
      server.user + ":" + server.password + "@tcp(localhost:" + std::to_string(server.port) + ")/information_schema",
      // The certificate names localhost alone.
      server.user + ":" + server.password + "@tcp(localhost:" + std::to_string(server.port) + ")/?tls=true",
      server.dsn("tls=skip-verify"),
      server.dsn("tls=preferred"),
      server.dsn("tls=false"),
      server.dsn("charset=utf8mb4&parseTime=true&loc=Local&sql_mode=ANSI&time_zone=%27%2B00%3A00%27"),
      server.dsn("timeout=3s&readTimeout=2500ms&writeTimeout=1m"),
  };
  for (const std::string& dsn : dsns) expectUpWithCounters(checkDsn(dsn), dsn);
}

// Login still works for this user, so the server counts as up. The seven keys must all be present
// with 0, and the size check leaves no room for an error entry beside them.
TEST_F(MySQLCheckMySQL, UserOutOfQueriesIsUpWithEveryCounterZero) {
  CheckResult result = checkDsn(peer().tcpDsn(peer().quotaUser, peer().quotaPassword));
  EXPECT_EQ(result.status, "up") << errorOf(result);
  EXPECT_EQ(result.metrics.size(), 7u);
  for (const char* key : kKeys) EXPECT_EQ(intMetric(result, key), 0) << key;
}

TEST_F(MySQLCheckMySQL, FailuresAreDownWithTheCauseAndNoPieceOfThePassword) {
  const MySQLPeer& server = peer();
  struct Case {
    std::string dsn;
    std::string error;  // the start of the error text
  };
  // Nothing listens on this port, so connecting fails at once with 111, which is ECONNREFUSED on
  // Linux.
  std::string refused = std::to_string(testsupport::unusedLoopbackPort());
  // The wrong password holds the DSN's own separators; a split at its first @ would take "ss/Zq"
  // for part of the address and could print it. The nodb case relies on dsn() ending in a slash,
  // which substr removes before "/nodb" is added.
  const Case cases[] = {
      {server.tcpDsn(server.user, "Wr0ng:p@ss/Zq"), "Access denied for user 'monitor'@'127.0.0.1'"},
      {server.dsn().substr(0, server.dsn().size() - 1) + "/nodb",
       "Access denied for user 'monitor'@'%' to database 'nodb'"},
      {server.user + ":" + server.password + "@tcp(127.0.0.1:" + refused + ")/",
       "Can't connect to server on '127.0.0.1' (111)"},
      {server.user + ":" + server.password + "@tcp(nonexistent.invalid:3306)/", "lookup nonexistent.invalid: "},
      {server.user + ":" + server.password + "@unix(/nonexistent/mysqld.sock)/",
       "Can't connect to local server through socket '/nonexistent/mysqld.sock'"},
      // The test CA is not among the trusted roots here.
      {server.dsn("tls=true"), "TLS/SSL error: "},
      {server.user + ":" + server.password + "@tcp6(localhost:" + std::to_string(server.port) + ")/?tls=true",
       "network tcp6 with tls=true takes an IPv6 address, not the name localhost: "},
      {server.user + ":" + server.password + "@tcp(127.0.0.1:" + std::to_string(server.port) + "/",
       "dsn: address not closed"},
  };
  for (const Case& c : cases) {
    CheckResult result = checkDsn(c.dsn);
    EXPECT_EQ(result.status, "down") << c.dsn;
    // The error is the only metric: a failed check leaves no counters behind.
    EXPECT_EQ(result.metrics.size(), 1u) << c.dsn;
    std::string error = errorOf(result);
    // Only the start is compared, so any detail that follows the fixed text may vary.
    EXPECT_TRUE(error.starts_with(c.error)) << c.dsn << ": " << error;
    expectNoPieceOf(server.password, error);
    expectNoPieceOf("Wr0ng:p@ss/Zq", error);
  }
}

}  // namespace
}  // namespace verdanth::collector
