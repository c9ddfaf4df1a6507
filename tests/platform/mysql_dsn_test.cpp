/*
 * Tests the parser that turns a MySQL DSN string into connection settings. The text has the form
 * user:password@network(address)/database?options, and the tests cover in turn how it is split,
 * whether it reads back what the service configuration writes, which options take effect, and what
 * is refused. Successful results are compared field by field. Errors are compared as whole
 * messages, which also proves that nothing from the DSN leaks into them.
 */
#include "internal/platform/sql/mysql_dsn.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/config/config.h"

namespace verdanth::platform {
namespace {

using namespace std::chrono_literals;

TEST(ParseMySQLDSN, SplitsAtTheLastSlashTheLastAtAndTheFirstColon) {
  struct Case {
    const char* dsn;
    const char* user;
    const char* password;
    MySQLNetwork network;
    const char* host;
    int port;
    const char* dbName;
  };
  const Case cases[] = {
      {"monitor:secret@tcp(db.example:3307)/app", "monitor", "secret", MySQLNetwork::Tcp, "db.example", 3307, "app"},
      {"/", "", "", MySQLNetwork::Tcp, "127.0.0.1", 3306, ""},
      {"monitor@/", "monitor", "", MySQLNetwork::Tcp, "127.0.0.1", 3306, ""},
      {"monitor:@tcp/", "monitor", "", MySQLNetwork::Tcp, "127.0.0.1", 3306, ""},
      {":pw@(db)/", "", "pw", MySQLNetwork::Tcp, "db", 3306, ""},
      // Everything after the first colon up to the last "@" is the password.
      {"u:p@ss:w/rd)?x@tcp(h:1)/d", "u", "p@ss:w/rd)?x", MySQLNetwork::Tcp, "h", 1, "d"},
      {"tcp([::1])/", "", "", MySQLNetwork::Tcp, "::1", 3306, ""},
      {"tcp([::1]:3310)/", "", "", MySQLNetwork::Tcp, "::1", 3310, ""},
      {"tcp(::1)/", "", "", MySQLNetwork::Tcp, "::1", 3306, ""},
      {"tcp(:3310)/", "", "", MySQLNetwork::Tcp, "127.0.0.1", 3310, ""},
      {"tcp(localhost)/", "", "", MySQLNetwork::Tcp, "localhost", 3306, ""},
      {"unix/", "", "", MySQLNetwork::Unix, "/tmp/mysql.sock", 3306, ""},
      {"u:p@unix(/run/mysqld/mysqld.sock)/app", "u", "p", MySQLNetwork::Unix, "/run/mysqld/mysqld.sock", 3306, "app"},
      // Only the database name is percent-decoded.
      {"u%41:p%41@tcp(h)/a%2Fb%20c%3F%25", "u%41", "p%41", MySQLNetwork::Tcp, "h", 3306, "a/b c?%"},
  };
  for (const Case& c : cases) {
    auto settings = parseMySQLDSN(c.dsn);
    // An ASSERT, because the lines below read the parsed value, which does not exist after an
    // error.
    ASSERT_TRUE(settings) << c.dsn << ": " << settings.error().message;
    EXPECT_EQ(settings->user, c.user) << c.dsn;
    EXPECT_EQ(settings->password, c.password) << c.dsn;
    EXPECT_EQ(settings->network, c.network) << c.dsn;
    EXPECT_EQ(settings->host, c.host) << c.dsn;
    EXPECT_EQ(settings->port, c.port) << c.dsn;
    EXPECT_EQ(settings->dbName, c.dbName) << c.dsn;
  }
}

TEST(ParseMySQLDSN, ReadsBackWhatTheStructuredFormWrites) {
  config::ServiceConfig service;
  // The password contains the characters the parser splits at, plus a "%" that must come through
  // undecoded. The slash in the database name has to be written percent-encoded, or the split at
  // the last slash would land inside the name.
  service.DB = config::DBConn{
      .Host = "db.internal", .Port = 3307, .User = "monitor", .Password = "p@ss:w/rd?&%", .DBName = "sales/eu 2024"};
  auto settings = parseMySQLDSN(service.MySQLDSN());
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->user, "monitor");
  EXPECT_EQ(settings->password, "p@ss:w/rd?&%");
  EXPECT_EQ(settings->host, "db.internal");
  EXPECT_EQ(settings->port, 3307);
  EXPECT_EQ(settings->dbName, "sales/eu 2024");
  EXPECT_FALSE(settings->tls.use);
}

TEST(ParseMySQLDSN, HonoursTlsTimeoutsAndCleartextAndIgnoresTheRest) {
  struct Case {
    const char* options;
    // The three flags are use, require and verify. "preferred" uses TLS without requiring or
    // verifying it, "skip-verify" requires it unverified, and allowFallbackToPlaintext clears just
    // the requirement.
    MySQLTLS tls;
    std::chrono::milliseconds connect, read, write;
    bool cleartext;
  };
  // When an option is repeated the last one wins, and the tls words ignore case. Durations add up
  // their parts, so 1m30s is 90000 ms. 999us rounds up to 1 ms, since 0 would be the same as
  // leaving the option out. A huge sum such as 1h1000000h is capped at 86400000 ms, which is 24
  // hours, and negative values are kept.
  const Case cases[] = {
      {"", {}, 0ms, 0ms, 0ms, false},
      {"tls=true", {true, true, true}, 0ms, 0ms, 0ms, false},
      {"tls=1", {true, true, true}, 0ms, 0ms, 0ms, false},
      {"tls=skip-verify", {true, true, false}, 0ms, 0ms, 0ms, false},
      {"tls=Skip-Verify", {true, true, false}, 0ms, 0ms, 0ms, false},
      {"tls=preferred", {true, false, false}, 0ms, 0ms, 0ms, false},
      {"tls=false", {}, 0ms, 0ms, 0ms, false},
      {"tls=true&allowFallbackToPlaintext=true", {true, false, true}, 0ms, 0ms, 0ms, false},
      {"tls=skip-verify&tls=false", {}, 0ms, 0ms, 0ms, false},
      {"timeout=1.5s&readTimeout=250ms&writeTimeout=1m30s", {}, 1500ms, 250ms, 90000ms, false},
      {"timeout=0&readTimeout=999us&writeTimeout=-2s", {}, 0ms, 1ms, -2000ms, false},
      {"readTimeout=1h1000000h", {}, 0ms, 86400000ms, 0ms, false},
      {"allowCleartextPasswords=true", {}, 0ms, 0ms, 0ms, true},
      // Client defaults, settings of no use to a status check, session
      // variables, and pairs without "=".
      {"charset=utf8mb4,utf8&collation=utf8mb4_general_ci&parseTime=true&loc=Local&allowNativePasswords=true"
       "&multiStatements=true&interpolateParams=true&clientFoundRows=true&columnsWithAlias=true"
       "&maxAllowedPacket=0&checkConnLiveness=false&compress=true&rejectReadOnly=true&serverPubKey="
       "&sql_mode=%27ANSI%27&time_zone=%27%2B00:00%27&anything=at-all&noequals&",
       {},
       0ms,
       0ms,
       0ms,
       false},
  };
  for (const Case& c : cases) {
    std::string dsn = std::string("u:p@tcp(h)/db?") + c.options;
    auto settings = parseMySQLDSN(dsn);
    ASSERT_TRUE(settings) << dsn << ": " << settings.error().message;
    EXPECT_EQ(settings->tls.use, c.tls.use) << dsn;
    EXPECT_EQ(settings->tls.require, c.tls.require) << dsn;
    EXPECT_EQ(settings->tls.verify, c.tls.verify) << dsn;
    EXPECT_EQ(settings->connectTimeout, c.connect) << dsn;
    EXPECT_EQ(settings->readTimeout, c.read) << dsn;
    EXPECT_EQ(settings->writeTimeout, c.write) << dsn;
    EXPECT_EQ(settings->allowCleartextPasswords, c.cleartext) << dsn;
    // However long the options are, the database name must end at the "?".
    EXPECT_EQ(settings->dbName, "db") << dsn;
  }
}

TEST(ParseMySQLDSN, RefusesWhatItCannotReadOrHonourWithoutQuotingTheText) {
  // Placed in the password and in some option values, so a message that quoted any of its input
  // would differ from the expected text.
  const std::string secret = "Sx9Qw";
  struct Case {
    std::string dsn;
    const char* error;
  };
  // Here the last slash of "loc=Europe/Paris" is the split point, so the part before it ends in
  // "Europe" instead of ")". Ports must lie between 1 and 65535, and after "]" nothing but a colon
  // may introduce one. "5" fails as a duration for want of a unit and ".s" for want of digits,
  // although a bare 0 is accepted. serverPubKey is refused only when it has a value; the empty one
  // passes in the test above.
  const Case cases[] = {
      {"u:" + secret + "@tcp(127.0.0.1:3306)", "dsn: no slash before the database name"},
      {"u:" + secret + "@tcp(127.0.0.1:3306/", "dsn: address not closed by \")\" before the slash"},
      {"u:" + secret + "@tcp(h)x/", "dsn: address not closed by \")\" before the slash"},
      // Without an "@" all before the slash is the network word.
      {"u:" + secret + "/", "dsn: unknown network"},
      // An option value with a slash moves the split into the options.
      {"u:" + secret + "@tcp(h)/db?loc=Europe/Paris", "dsn: address not closed by \")\" before the slash"},
      {"u:" + secret + "@udp(h)/", "dsn: unknown network"},
      {"u:" + secret + "@tcp(h:0)/", "dsn: invalid port"},
      {"u:" + secret + "@tcp(h:65536)/", "dsn: invalid port"},
      {"u:" + secret + "@tcp(h:mysql)/", "dsn: invalid port"},
      {"u:" + secret + "@tcp([::1)/", "dsn: invalid address"},
      {"u:" + secret + "@tcp([::1]3306)/", "dsn: invalid address"},
      {"u:" + secret + "@tcp(h)/a%2", "dsn: invalid escape in the database name"},
      {"u:" + secret + "@tcp(h)/a%zz", "dsn: invalid escape in the database name"},
      {"u:" + secret + "@tcp(h)/?tls=custom", "dsn 옵션 \"tls\" 미지원"},
      {"u:" + secret + "@tcp(h)/?tls=" + secret, "dsn 옵션 \"tls\" 미지원"},
      {"u:" + secret + "@tcp(h)/?serverPubKey=mykey", "dsn 옵션 \"serverPubKey\" 미지원"},
      {"u:" + secret + "@tcp(h)/?timeout=" + secret, "dsn: invalid value for option \"timeout\""},
      {"u:" + secret + "@tcp(h)/?readTimeout=5", "dsn: invalid value for option \"readTimeout\""},
      {"u:" + secret + "@tcp(h)/?writeTimeout=.s", "dsn: invalid value for option \"writeTimeout\""},
      {"u:" + secret + "@tcp(h)/?allowCleartextPasswords=yes",
       "dsn: invalid value for option \"allowCleartextPasswords\""},
  };
  for (const Case& c : cases) {
    auto settings = parseMySQLDSN(c.dsn);
    ASSERT_FALSE(settings) << c.dsn;
    EXPECT_EQ(settings.error().message, c.error) << c.dsn;
  }
}

}  // namespace
}  // namespace verdanth::platform
