// PgConnection's rows against the real cluster of tests/peers/postgres-peer.sh.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/config/dsn.h"
#include "internal/platform/sql/sql_postgres.h"
#include "tests/support/peer_test.h"
#include "tests/support/postgres_peer.h"

namespace verdanth::platform {
namespace {

using namespace std::chrono_literals;

class PgConnectionPostgres : public testsupport::PeerTest<testsupport::PostgresPeer> {
 protected:
  static Result<PgConnection> connect(const Deadline& deadline) {
    const auto& postgres = peer();
    return PgConnection::open("host=127.0.0.1 port=" + std::to_string(postgres.plainPort) + " user=" + postgres.user +
                                  " password=" + config::pqValue(postgres.password) + " dbname=" + postgres.db +
                                  " sslmode=disable",
                              {}, deadline);
  }
};

TEST_F(PgConnectionPostgres, OneRowOrAFailureThatLeavesTheConnectionUsable) {
  const Deadline deadline = Deadline::after(4s);
  auto connection = connect(deadline);
  ASSERT_TRUE(connection.has_value()) << connection.error().message;

  struct Case {
    const char* sql;
    std::vector<std::string> row;  // empty: a failure with `error`
    std::string error;
  };
  const Case cases[] = {
      {"SELECT 1, 'two', 3.50::numeric", {"1", "two", "3.50"}, ""},
      {"SELECT 1, NULL::int", {}, "NULL in column 2"},
      {"SELECT 1 WHERE false", {}, "expected one row, got 0"},
      {"SELECT generate_series(1, 2)", {}, "expected one row, got 2"},
      {"SELECT * FROM no_such_table",
       {},
       "ERROR:  relation \"no_such_table\" does not exist\nLINE 1: SELECT * FROM no_such_table\n                      "
       "^"},
      {"SET application_name = 'x'", {}, "no rows returned"},
      {"SELECT 1; SELECT 2", {"1"}, ""},
      {"SELECT 42", {"42"}, ""},
  };
  for (const Case& c : cases) {
    auto row = connection->queryRow(c.sql, deadline);
    if (c.row.empty()) {
      ASSERT_FALSE(row.has_value()) << c.sql;
      EXPECT_EQ(row.error().message, c.error) << c.sql;
    } else {
      ASSERT_TRUE(row.has_value()) << c.sql << ": " << row.error().message;
      EXPECT_EQ(*row, c.row) << c.sql;
    }
  }
}

TEST_F(PgConnectionPostgres, TheMovedFromConnectionFailsCleanly) {
  const Deadline deadline = Deadline::after(4s);
  auto connection = connect(deadline);
  ASSERT_TRUE(connection.has_value()) << connection.error().message;
  PgConnection taken = std::move(*connection);
  EXPECT_TRUE(taken.queryRow("SELECT 1", deadline).has_value());
  auto row = connection->queryRow("SELECT 1", deadline);  // NOLINT(bugprone-use-after-move)
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error().message, "connection moved away");
}

}  // namespace
}  // namespace verdanth::platform
