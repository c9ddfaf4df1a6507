// Kept connections of the MySQL check against the real server of
// tests/peers/mysql-peer.sh, watched from the server's side: each test logs
// in as a user of its own, so the process list's rows of that user are the
// check's sessions alone.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "internal/collector/kept_connections.h"
#include "internal/collector/mysql_check.h"
#include "internal/platform/sql/mysql_dsn.h"
#include "internal/platform/sql/sql_mysql.h"
#include "tests/support/metrics.h"
#include "tests/support/mysql_peer.h"
#include "tests/support/peer_test.h"
#include "tests/support/skipped_clock.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

using namespace std::chrono_literals;

constexpr auto kMaxAge = 60s;
constexpr const char* kPassword = "kept-Secret-1";

using testsupport::skippedNow;
using testsupport::skippedSeconds;

platform::Deadline soon() { return platform::Deadline::after(4s); }

class KeptMySQL : public testsupport::PeerTest<testsupport::MySQLPeer> {
 protected:
  void SetUp() override {
    PeerTest::SetUp();
    if (HasFatalFailure()) return;
    // root over the unix socket, which knows it by the test's own user id.
    auto settings = platform::parseMySQLDSN("root@unix(" + peer().socket + ")/");
    ASSERT_TRUE(settings) << settings.error().message;
    auto connected = platform::MySQLConnection::open(*settings, soon());
    ASSERT_TRUE(connected) << connected.error().message;
    admin.emplace(std::move(*connected));
    user = "kept_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 20);
    for (char& c : user) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    command("DROP USER IF EXISTS '" + user + "'@'%'");
    command("CREATE USER '" + user + "'@'%' IDENTIFIED BY '" + kPassword + "'");
    skippedSeconds = 0;
    checks.context.clock.steady = skippedNow;
    checks.context.keptConnections = &kept;
  }

  // A statement that yields no rows, which is all that eachRow says of it.
  void command(const std::string& sql) {
    auto done = admin->eachRow(sql, soon(), [](platform::MySQLTextPair) {});
    ASSERT_FALSE(done);
    ASSERT_EQ(done.error().message, sql + ": no rows");
  }

  // The user's sessions: the lowest id and how many, once the server has let
  // closed ones go.
  std::pair<std::string, std::string> sessions(const std::string& want) {
    std::pair<std::string, std::string> found;
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
      auto row = admin->firstRow(
          "SELECT COALESCE(MIN(ID), 0), COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '" + user + "'",
          soon());
      EXPECT_TRUE(row) << row.error().message;
      if (!row) break;
      found = *row;
      if (found.second == want) break;
      std::this_thread::sleep_for(20ms);
    }
    return found;
  }

  // The process list id of the user's one session.
  std::string session() {
    auto [id, count] = sessions("1");
    EXPECT_EQ(count, "1");
    return id;
  }

  CheckResult check() {
    const config::ServiceConfig service{.Type = "mysql", .Name = "kept", .DSN = peer().tcpDsn(user, kPassword)};
    return collectMySQL(service, checks.context);
  }

  testsupport::TestChecks checks;
  KeptConnections kept{kMaxAge};
  std::optional<platform::MySQLConnection> admin;
  std::string user;
};

TEST_F(KeptMySQL, OneSessionAcrossPassesANewOneAfterTheAge) {
  ASSERT_EQ(check().status, kStatusUp);
  const std::string first = session();
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(check().status, kStatusUp);
    EXPECT_EQ(session(), first) << "pass " << pass;
  }
  skippedSeconds = kMaxAge.count() + 1;
  ASSERT_EQ(check().status, kStatusUp);
  EXPECT_NE(session(), first);
}

TEST_F(KeptMySQL, ASessionTheServerEndedIsReplacedInTheSamePass) {
  ASSERT_EQ(check().status, kStatusUp);
  const std::string first = session();
  command("KILL " + first);
  ASSERT_EQ(sessions("0").second, "0");
  CheckResult result = check();
  EXPECT_EQ(result.status, kStatusUp) << testsupport::errorOf(result);
  EXPECT_NE(session(), first);
}

TEST_F(KeptMySQL, AChangedPasswordIsNoticedWithinOneAge) {
  ASSERT_EQ(check().status, kStatusUp);
  command("ALTER USER '" + user + "'@'%' IDENTIFIED BY 'kept-Secret-2'");
  EXPECT_EQ(check().status, kStatusUp) << "the kept session is still logged in";
  skippedSeconds = kMaxAge.count() + 1;
  CheckResult result = check();
  EXPECT_EQ(result.status, kStatusDown);
  EXPECT_NE(testsupport::errorOf(result).find("Access denied"), std::string::npos) << testsupport::errorOf(result);
  EXPECT_EQ(sessions("0").second, "0");
}

TEST_F(KeptMySQL, UnsetEachPassLogsInAndLeaves) {
  checks.context.keptConnections = nullptr;
  ASSERT_EQ(check().status, kStatusUp);
  EXPECT_EQ(sessions("0").second, "0");
  EXPECT_EQ(kept.size(), 0u);
}

}  // namespace
}  // namespace verdanth::collector
