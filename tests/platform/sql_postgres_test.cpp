#include "internal/platform/sql/sql_postgres.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "internal/platform/sql/libpq_api.h"

namespace verdanth::platform {
namespace {

TEST(PgConnection, MissingLibraryIsNamed) {
  auto connection =
      PgConnection::open("host=127.0.0.1", {.library = "libpq-absent.so.5"}, Deadline::after(std::chrono::seconds(1)));
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message.rfind("libpq 로드 실패: libpq-absent.so.5: cannot open shared object file", 0),
            0u)
      << connection.error().message;
}

TEST(LibpqVersion, NamedAsItsReleasesAre) {
  const std::pair<int, const char*> cases[] = {
      {150018, "15.18"}, {100000, "10.0"}, {170002, "17.2"}, {90624, "9.6.24"}, {90100, "9.1.0"}};
  for (const auto& [number, text] : cases) EXPECT_EQ(libpqVersionText(number), text) << number;

  auto missing = libpqVersion("libpq-absent.so.5");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message.rfind("libpq 로드 실패: ", 0), 0u) << missing.error().message;
}

}  // namespace
}  // namespace verdanth::platform
