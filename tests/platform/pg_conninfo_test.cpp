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

TEST(PgConnInfo, GssEncryptionIsOffUnlessTheStringOrTheEnvironmentAsksForIt) {
  auto pq = loadLibpq(kLibpqSoname);
  ASSERT_TRUE(pq.has_value()) << pq.error().message;
  struct Case {
    std::string conninfo;
    const char* environment;  // PGGSSENCMODE, or null
    std::string want;
  };
  const Case cases[] = {
      {"host=db.example", nullptr, "disable"},
      {"host=db.example gssencmode=prefer", nullptr, "prefer"},
      {"postgresql://u@db.example/x?gssencmode=require", nullptr, "require"},
      {"host=db.example", "require", "require"},
      {"host=db.example gssencmode=disable", "require", "disable"},
      // libpq reports its own default no differently from an unset variable.
      {"host=db.example", "prefer", "disable"},
  };
  for (const Case& c : cases) {
    testsupport::ScopedEnv env;
    testsupport::clearPostgresEnvironment(env);
    if (c.environment != nullptr) env.set("PGGSSENCMODE", c.environment);
    auto info = readConnInfo(*pq, c.conninfo, "monitor");
    ASSERT_TRUE(info.has_value()) << c.conninfo << ": " << info.error().message;
    EXPECT_EQ(info->gssencmode, c.want) << c.conninfo << " with " << (c.environment ? c.environment : "(unset)");
    // Decided here, so never handed on a second time among the others.
    EXPECT_TRUE(std::none_of(info->options.begin(), info->options.end(), [](const auto& option) {
      return option.first == "gssencmode";
    })) << c.conninfo;
  }
}

}  // namespace
}  // namespace verdanth::platform
