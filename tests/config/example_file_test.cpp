// The example service list shipped beside the README must keep loading.
#include <gtest/gtest.h>

#include "internal/collector/check_kinds.h"
#include "internal/config/config.h"
#include "internal/platform/os/env.h"
#include "tests/support/scoped_env.h"

namespace verdanth::config {
namespace {

TEST(ExampleServiceList, LoadsAndShowsNoSecrets) {
  testsupport::ScopedEnv env;
  // Set before Load, which substitutes the references while reading the file.
  env.set("REDIS_PASSWORD", "r-secret").set("PG_PASSWORD", "p-secret").set("MYSQL_PASSWORD", "m-secret");
  auto services = Load(std::string(VERDANTH_SOURCE_DIR) + "/services.example.json", platform::definedEnv);
  ASSERT_TRUE(services) << services.error().message;
  ASSERT_EQ(services->size(), 5u);
  // Listed in file order. Targets are compared whole, so a password showing up in one would fail
  // the test; the last entry yields a fixed text in place of its connection string.
  const std::vector<std::string> targets = {"https://shop.example/health", "http://127.0.0.1:8080/nginx_status",
                                            "127.0.0.1:6379", "127.0.0.1:5432/orders", "dsn 설정됨"};
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(collector::bindService((*services)[i]).Target(), targets[i]);
  }
  EXPECT_EQ((*services)[1].Runtime, "docker");
  EXPECT_EQ((*services)[0].Runtime, "native");
  // Shows that the secret did reach the settings, so its absence from the target above is not due
  // to a failed substitution.
  EXPECT_EQ((*services)[3].DB->Password, "p-secret");
}

}  // namespace
}  // namespace verdanth::config
