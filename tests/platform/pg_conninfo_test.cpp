// What readConnInfo decides before libpq opens anything, for the settings
// whose libpq defaults the agent does not take.
#include "internal/platform/sql/pg_conninfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "internal/platform/sql/sql_postgres.h"
#include "tests/support/postgres_peer.h"
#include "tests/support/scoped_env.h"

namespace verdanth::platform {
namespace {

TEST(PgConnInfo, EncryptionModesComeFromTheStringElseFromStartup) {
  auto pq = loadLibpq(kLibpqSoname);
  ASSERT_TRUE(pq.has_value()) << pq.error().message;
  struct Case {
    std::string conninfo;
    PgEnvironment startup;
    std::string sslmode, gssencmode;
  };
  const Case cases[] = {
      {"host=db.example", {}, "require", "disable"},
      {"host=db.example gssencmode=prefer", {}, "require", "prefer"},
      {"postgresql://u@db.example/x?gssencmode=require", {}, "require", "require"},
      {"host=db.example", {"", "require"}, "require", "require"},
      {"host=db.example gssencmode=disable", {"", "require"}, "require", "disable"},
      {"host=db.example", {"verify-full", "prefer"}, "verify-full", "prefer"},
      {"host=db.example sslmode=disable", {"verify-full", ""}, "disable", "disable"},
  };
  for (const Case& c : cases) {
    testsupport::ScopedEnv env;
    testsupport::clearPostgresEnvironment(env);
    // libpq's own reading of the variables has no say.
    env.set("PGSSLMODE", "verify-ca").set("PGGSSENCMODE", "allow");
    auto info = readConnInfo(*pq, c.conninfo, {.fallbackUser = "monitor", .environment = c.startup});
    ASSERT_TRUE(info.has_value()) << c.conninfo << ": " << info.error().message;
    EXPECT_EQ(info->sslmode, c.sslmode) << c.conninfo;
    EXPECT_EQ(info->gssencmode, c.gssencmode) << c.conninfo;
    // Decided here, so never handed on a second time among the others.
    EXPECT_TRUE(std::none_of(info->options.begin(), info->options.end(), [](const auto& option) {
      return option.first == "gssencmode" || option.first == "sslmode";
    })) << c.conninfo;
  }
}

// The structured form names the login in full: nothing of it comes from
// the environment, and an empty user is refused before anything is opened.
TEST(PgConnInfo, LoginFromTheStringOnly) {
  auto pq = loadLibpq(kLibpqSoname);
  ASSERT_TRUE(pq.has_value()) << pq.error().message;
  testsupport::ScopedEnv env;
  testsupport::clearPostgresEnvironment(env);
  env.set("PGUSER", "from-env").set("PGPASSWORD", "env-secret");
  const PgOpenOptions structured{.fallbackUser = "os-user", .loginFromStringOnly = true};

  auto named = readConnInfo(*pq, "host=h user=monitor password=''", structured);
  ASSERT_TRUE(named.has_value()) << named.error().message;
  EXPECT_EQ(named->user, "monitor");
  EXPECT_TRUE(named->emptyPassword);
  auto withPassword = readConnInfo(*pq, "host=h user=monitor password=pw", structured);
  ASSERT_TRUE(withPassword.has_value());
  EXPECT_FALSE(withPassword->emptyPassword);

  auto noUser = readConnInfo(*pq, "host=h user='' password=pw", structured);
  ASSERT_FALSE(noUser.has_value());
  EXPECT_EQ(noUser.error().message, "user 미설정: 빈 사용자 이름으로는 접속할 수 없음");

  // A connection string of its own still takes them.
  auto fromEnv = readConnInfo(*pq, "host=h", {.fallbackUser = "os-user"});
  ASSERT_TRUE(fromEnv.has_value());
  EXPECT_EQ(fromEnv->user, "from-env");
  EXPECT_FALSE(fromEnv->emptyPassword);
}

}  // namespace
}  // namespace verdanth::platform
