// Kept connections of the PostgreSQL check against the real cluster of
// tests/peers/postgres-peer.sh, watched from the server's side: each test
// logs in as a role of its own, so pg_stat_activity's rows of that role are
// the check's sessions alone.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/collector/kept_connections.h"
#include "internal/collector/postgres_check.h"
#include "internal/platform/sql/sql_postgres.h"
#include "tests/support/metrics.h"
#include "tests/support/peer_test.h"
#include "tests/support/postgres_peer.h"
#include "tests/support/scoped_env.h"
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

class KeptPostgres : public testsupport::PeerTest<testsupport::PostgresPeer> {
 protected:
  void SetUp() override {
    PeerTest::SetUp();
    if (HasFatalFailure()) return;
    testsupport::clearPostgresEnvironment(env);
    // The cluster's owner over its private socket, which trusts it.
    auto connected =
        platform::PgConnection::open("host=" + peer().plainSocketDir + " port=" + std::to_string(peer().plainPort) +
                                         " user=postgres dbname=postgres sslmode=disable",
                                     {}, soon());
    ASSERT_TRUE(connected) << connected.error().message;
    admin.emplace(std::move(*connected));
    role = "kept_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (char& c : role) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    command("DROP ROLE IF EXISTS " + role);
    command("CREATE ROLE " + role + " LOGIN PASSWORD '" + kPassword + "'");
    skippedSeconds = 0;
    checks.context.clock.steady = skippedNow;
    checks.context.keptConnections = &kept;
  }

  // A statement that yields no rows, which is all that queryRow says of it.
  void command(const std::string& sql) {
    auto done = admin->queryRow(sql.c_str(), soon());
    ASSERT_FALSE(done);
    ASSERT_EQ(done.error().message, "no rows returned") << sql;
  }

  [[nodiscard]] std::vector<std::string> adminRow(const std::string& sql) {
    auto row = admin->queryRow(sql.c_str(), soon());
    EXPECT_TRUE(row) << sql << ": " << row.error().message;
    return row ? *row : std::vector<std::string>{};
  }

  // The role's sessions once the server has let closed ones go: a backend
  // leaves the activity view shortly after its client left.
  std::string sessions(const std::string& want) {
    std::string count;
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
      count = adminRow("SELECT count(*) FROM pg_stat_activity WHERE usename = '" + role + "'").at(0);
      if (count == want) break;
      std::this_thread::sleep_for(20ms);
    }
    return count;
  }

  // The one session of the role: its process id and start.
  std::string session() {
    EXPECT_EQ(sessions("1"), "1");
    auto row = adminRow("SELECT pid || ' ' || backend_start FROM pg_stat_activity WHERE usename = '" + role + "'");
    return row.empty() ? "" : row.at(0);
  }

  CheckResult check(const std::string& password = kPassword) {
    config::ServiceConfig service = peer().entry(role, peer().db);
    service.DB->Password = password;
    return collectPostgres(service, checks.context);
  }

  testsupport::ScopedEnv env;
  testsupport::TestChecks checks;
  KeptConnections kept{kMaxAge};
  std::optional<platform::PgConnection> admin;
  std::string role;
};

TEST_F(KeptPostgres, OneSessionAcrossPassesANewOneAfterTheAge) {
  ASSERT_EQ(check().status, kStatusUp);
  const std::string first = session();
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(check().status, kStatusUp);
    EXPECT_EQ(session(), first) << "pass " << pass;
  }
  skippedSeconds = kMaxAge.count() + 1;
  ASSERT_EQ(check().status, kStatusUp);
  const std::string renewed = session();
  EXPECT_NE(renewed, first);
}

TEST_F(KeptPostgres, ASessionTheServerEndedIsReplacedInTheSamePass) {
  ASSERT_EQ(check().status, kStatusUp);
  const std::string first = session();
  EXPECT_EQ(adminRow("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" + role + "'").at(0),
            "t");
  ASSERT_EQ(sessions("0"), "0");
  CheckResult result = check();
  EXPECT_EQ(result.status, kStatusUp) << testsupport::errorOf(result);
  EXPECT_NE(result.metrics.find("total_connections"), nullptr);
  EXPECT_NE(session(), first);
}

TEST_F(KeptPostgres, AChangedPasswordIsNoticedWithinOneAge) {
  ASSERT_EQ(check().status, kStatusUp);
  command("ALTER ROLE " + role + " PASSWORD 'kept-Secret-2'");
  EXPECT_EQ(check().status, kStatusUp) << "the kept session is still logged in";
  skippedSeconds = kMaxAge.count() + 1;
  CheckResult result = check();
  EXPECT_EQ(result.status, kStatusDown);
  EXPECT_NE(testsupport::errorOf(result).find("password authentication failed"), std::string::npos)
      << testsupport::errorOf(result);
  EXPECT_EQ(sessions("0"), "0");
}

TEST_F(KeptPostgres, UnsetEachPassLogsInAndLeaves) {
  checks.context.keptConnections = nullptr;
  ASSERT_EQ(check().status, kStatusUp);
  EXPECT_EQ(sessions("0"), "0");
  EXPECT_EQ(kept.size(), 0u);
}

}  // namespace
}  // namespace verdanth::collector
