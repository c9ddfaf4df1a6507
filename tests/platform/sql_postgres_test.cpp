#include <gtest/gtest.h>

#include <chrono>

#include "internal/platform/sql_postgres.h"

namespace verdanth::platform {
namespace {

TEST(PgConnection, MissingLibraryIsNamed) {
  auto connection = PgConnection::open("host=127.0.0.1", {.library = "libpq-absent.so.5"},
                                       Deadline::after(std::chrono::seconds(1)));
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message.rfind("libpq 로드 실패: libpq-absent.so.5: cannot open shared object file", 0),
            0u)
      << connection.error().message;
}

}  // namespace
}  // namespace verdanth::platform
