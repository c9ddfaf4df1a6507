// MySQLConnection against the real MariaDB of tests/peers/mysql-peer.sh.

#include "internal/platform/sql/sql_mysql.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "internal/platform/net/net.h"
#include "tests/support/mysql_peer.h"
#include "tests/support/peer_test.h"
#include "tests/support/scoped_env.h"

namespace verdanth::platform {
namespace {

using namespace std::chrono_literals;
using testsupport::MySQLPeer;

Result<MySQLConnection> connect(const std::string& dsn) {
  auto settings = parseMySQLDSN(dsn);
  if (!settings) return std::unexpected(settings.error());
  return MySQLConnection::open(*settings, Deadline::after(4000ms));
}

std::string sessionStatus(MySQLConnection& connection, const std::string& name) {
  auto row = connection.firstRow("SHOW SESSION STATUS LIKE '" + name + "'", Deadline::after(4000ms));
  EXPECT_TRUE(row) << row.error().message;
  return row ? row->second : std::string();
}

class MySQLConnectionMySQL : public testsupport::PeerTest<testsupport::MySQLPeer> {
 protected:
  static std::string byHost(const std::string& host, std::string_view options = "") {
    std::string dsn = peer().user + ":" + peer().password + "@tcp(" + host + ":" + std::to_string(peer().port) + ")/";
    return options.empty() ? dsn : dsn + "?" + std::string(options);
  }
};

// The server's certificate names localhost alone.
TEST_F(MySQLConnectionMySQL, EncryptsAsTheTlsOptionAsks) {
  testsupport::ScopedEnv env;
  env.set("SSL_CERT_FILE", peer().caFile);
  struct Case {
    std::string dsn;
    bool encrypted;
  };
  const Case cases[] = {
      {peer().dsn(), false},
      {peer().dsn("tls=false"), false},
      {peer().dsn("tls=preferred"), true},
      {peer().dsn("tls=skip-verify"), true},
      // Verified against the name, which the certificate holds.
      {byHost("localhost", "tls=true"), true},
  };
  for (const Case& c : cases) {
    auto connection = connect(c.dsn);
    ASSERT_TRUE(connection) << c.dsn << ": " << connection.error().message;
    EXPECT_EQ(!sessionStatus(*connection, "Ssl_version").empty(), c.encrypted) << c.dsn;
  }
}

// A verified connection is checked against the name or address written,
// which the certificate must hold: 127.0.0.1 and this machine's own name
// (when it resolves to 127.0.0.1) it does not.
TEST_F(MySQLConnectionMySQL, VerifiesTheCertificateAgainstTheNameGiven) {
  testsupport::ScopedEnv env;
  env.set("SSL_CERT_FILE", peer().caFile);
  std::vector<std::string> hosts{"127.0.0.1"};
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  auto addresses = lookupHost(name, Deadline::after(2000ms));
  if (std::string(name) != "localhost" && addresses &&
      std::find(addresses->begin(), addresses->end(), "127.0.0.1") != addresses->end()) {
    hosts.emplace_back(name);
  }
  for (const std::string& host : hosts) {
    auto verified = connect(byHost(host, "tls=true"));
    ASSERT_FALSE(verified) << host;
    EXPECT_EQ(verified.error().message, "TLS/SSL error: Validation of SSL server certificate failed") << host;
    EXPECT_TRUE(connect(byHost(host, "tls=skip-verify"))) << host;
  }
}

// "tcp4" and "tcp6" dial their own family only; the peer listens on
// 127.0.0.1 alone. A verified connection is dialled by the name it is
// checked against, which the connector would dial in either family: kept to
// one family, it takes an address.
TEST_F(MySQLConnectionMySQL, NetworkWordRestrictsTheAddressFamily) {
  const std::string login = peer().user + ":" + peer().password + "@";
  const std::string port = std::to_string(peer().port);
  EXPECT_TRUE(connect(login + "tcp4(127.0.0.1:" + port + ")/"));
  EXPECT_TRUE(connect(login + "tcp4(localhost:" + port + ")/"));
  const std::string byName =
      ": the connector checks the certificate against the name it dials, and dials a name "
      "in either family";
  struct Case {
    std::string dsn, error;
  };
  for (const Case& c : std::vector<Case>{
           {login + "tcp6(127.0.0.1:" + port + ")/", "address 127.0.0.1: not an IPv6 address (network tcp6)"},
           {login + "tcp4([::1]:" + port + ")/", "address ::1: not an IPv4 address (network tcp4)"},
           {login + "tcp6(localhost:" + port + ")/?tls=true",
            "network tcp6 with tls=true takes an IPv6 address, not the name localhost" + byName},
           {login + "tcp4(localhost:" + port + ")/?tls=true",
            "network tcp4 with tls=true takes an IPv4 address, not the name localhost" + byName},
           {login + "tcp6(127.0.0.1:" + port + ")/?tls=true", "address 127.0.0.1: not an IPv6 address (network tcp6)"},
       }) {
    auto connection = connect(c.dsn);
    ASSERT_FALSE(connection) << c.dsn;
    EXPECT_EQ(connection.error().message, c.error);
  }
  // An address of the family is dialled as written, and only that.
  auto v6 = connect(login + "tcp6([::1]:" + port + ")/?tls=true");
  ASSERT_FALSE(v6);
  EXPECT_TRUE(v6.error().message.starts_with("Can't connect to server on '::1'")) << v6.error().message;
}

TEST_F(MySQLConnectionMySQL, TheMovedFromConnectionFailsCleanly) {
  auto connection = connect(peer().dsn());
  ASSERT_TRUE(connection) << connection.error().message;
  MySQLConnection taken = std::move(*connection);
  EXPECT_TRUE(taken.ping(Deadline::after(4000ms)));
  // NOLINTBEGIN(bugprone-use-after-move)
  auto ping = connection->ping(Deadline::after(4000ms));
  auto row = connection->firstRow("SELECT 1, 2", Deadline::after(4000ms));
  // NOLINTEND(bugprone-use-after-move)
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().message, "connection moved away");
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().message, "connection moved away");
}

TEST_F(MySQLConnectionMySQL, HandsOnEveryRowAndMarksThoseThatAreNotTwoTexts) {
  auto connection = connect(peer().dsn());
  ASSERT_TRUE(connection) << connection.error().message;
  std::vector<std::string> seen;
  auto rows = connection->eachRow(
      "SELECT 'a', NULL UNION ALL SELECT 'b', 'c' UNION ALL SELECT NULL, 'd'", Deadline::after(4000ms),
      [&](MySQLTextPair row) {
        seen.push_back(row ? std::string(row->first) + "=" + std::string(row->second) : "unreadable");
      });
  EXPECT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(seen, (std::vector<std::string>{"unreadable", "b=c", "unreadable"}));

  auto one = connection->firstRow("SHOW VARIABLES LIKE 'max_connections'", Deadline::after(4000ms));
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(one->first, "max_connections");
  EXPECT_EQ(one->second, std::to_string(peer().maxConnections));

  struct Failing {
    const char* query;
    const char* error;
  };
  const Failing failing[] = {
      {"SELECT 'x', 'y' FROM DUAL WHERE 1 = 0", "SELECT 'x', 'y' FROM DUAL WHERE 1 = 0: no row"},
      {"SELECT 'x'", "SELECT 'x': the row is not two texts"},
      {"DO 1", "DO 1: no rows"},
      {"SELEC 1", "You have an error in your SQL syntax"},
  };
  for (const Failing& f : failing) {
    auto row = connection->firstRow(f.query, Deadline::after(4000ms));
    ASSERT_FALSE(row) << f.query;
    EXPECT_TRUE(row.error().message.starts_with(f.error)) << f.query << ": " << row.error().message;
  }
  // Still usable after failed queries.
  EXPECT_TRUE(connection->ping(Deadline::after(4000ms)));
}

TEST_F(MySQLConnectionMySQL, RowsReadBeforeTheDeadlineAreHandedOn) {
  auto connection = connect(peer().dsn());
  ASSERT_TRUE(connection) << connection.error().message;
  // The first row is large enough to leave the server at once; the second
  // comes after three seconds.
  std::string query = "SELECT REPEAT('x', 70000), 'first' UNION ALL SELECT 'second', SLEEP(3)";
  std::vector<std::string> seen;
  auto started = std::chrono::steady_clock::now();
  auto rows = connection->eachRow(query, Deadline::after(500ms),
                                  [&](MySQLTextPair row) { seen.emplace_back(row ? row->second : "unreadable"); });
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, query + ": i/o timeout");
  EXPECT_EQ(seen, std::vector<std::string>{"first"});
  EXPECT_LT(took, 1500ms);
  // The connection's use has ended, at once.
  EXPECT_FALSE(connection->ping(Deadline::after(4000ms)));
}

TEST_F(MySQLConnectionMySQL, ReadTimeoutOfTheStringEndsASlowQuery) {
  auto slow = connect(peer().dsn("readTimeout=300ms"));
  ASSERT_TRUE(slow) << slow.error().message;
  auto started = std::chrono::steady_clock::now();
  auto rows = slow->eachRow("SELECT 'a', SLEEP(2)", Deadline::after(4000ms), [](MySQLTextPair) {});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "SELECT 'a', SLEEP(2): i/o timeout");
}

}  // namespace
}  // namespace verdanth::platform
