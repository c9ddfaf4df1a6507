/*
 * Checks how environment variables become values: a strict rule for positive 64-bit integers, and
 * lookups in which an empty variable gives way to the caller's fallback.
 */
#include "internal/platform/os/env.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/scoped_env.h"

namespace verdanth::platform {
namespace {

TEST(ParsePositiveInt, FollowsTheIntegerRule) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // The last two rows straddle the top of the signed 64-bit range: 9223372036854775807 is 2^63 - 1
  // and parses, while one more is refused, not wrapped or clamped.
  const Case cases[] = {
      {"10", 10},
      {"+10", 10},
      {"0", std::nullopt},
      {"-3", std::nullopt},
      {"abc", std::nullopt},
      {"10s", std::nullopt},
      {" 10", std::nullopt},
      {"10 ", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"++10", std::nullopt},
      {"+-10", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePositiveInt(c.text), c.want) << c.text;
}

TEST(GetEnv, EmptyCountsAsUnset) {
  testsupport::ScopedEnv env;
  env.set("VERDANTH_TEST_VALUE", "");
  EXPECT_EQ(getEnv("VERDANTH_TEST_VALUE", "fallback"), "fallback");
  EXPECT_EQ(atoiDefault("VERDANTH_TEST_VALUE", 7), 7);
  env.set("VERDANTH_TEST_VALUE", "42");
  EXPECT_EQ(getEnv("VERDANTH_TEST_VALUE", "fallback"), "42");
  EXPECT_EQ(atoiDefault("VERDANTH_TEST_VALUE", 7), 42);
  // The variable held "42" until here, so nullopt shows that a lookup reads the present state.
  env.unset("VERDANTH_TEST_VALUE");
  EXPECT_EQ(lookupEnv("VERDANTH_TEST_VALUE"), std::nullopt);
}

}  // namespace
}  // namespace verdanth::platform
