// collectRedis against the real servers of tests/peers/redis-peer.sh: one
// open, one requiring a password that holds a space.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "internal/collector/redis_check.h"
#include "tests/support/peer_test.h"
#include "tests/support/redis_peer.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

class RedisCheckRedis : public testsupport::PeerTest<testsupport::RedisPeer> {
 protected:
  static CheckResult check(const std::string& addr, const std::string& password) {
    config::ServiceConfig service;
    service.Type = "redis";
    service.Addr = addr;
    service.Password = password;
    return collectRedis(service, testsupport::TestChecks().context);
  }
  static std::string open() { return "127.0.0.1:" + peer().get("PORT"); }
  static std::string guarded() { return "127.0.0.1:" + peer().get("AUTH_PORT"); }
};

TEST_F(RedisCheckRedis, UpWithAllTenMetrics) {
  const std::string password = peer().get("PASSWORD");
  struct Case {
    std::string addr, password;
  };
  for (const Case& c : std::vector<Case>{{open(), ""},
                                         {"redis://" + open() + "/0", ""},
                                         {"localhost:" + peer().get("PORT"), ""},
                                         // A password the open server does not expect: its
                                         // AUTH error is not examined.
                                         {open(), "unexpected"},
                                         {guarded(), password}}) {
    CheckResult result = check(c.addr, c.password);
    ASSERT_EQ(result.status, "up") << c.addr;
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.metrics) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"connected_clients", "evicted_keys", "hit_rate", "keyspace_hits",
                                              "keyspace_misses", "maxmemory", "mem_frag_ratio", "ops_per_sec", "uptime",
                                              "used_memory"}))
        << c.addr;
    EXPECT_GT(std::get<std::int64_t>(result.metrics.find("used_memory")->get()), 0) << c.addr;
    EXPECT_GE(std::get<std::int64_t>(result.metrics.find("connected_clients")->get()), 1) << c.addr;
  }
}

TEST_F(RedisCheckRedis, AMissingOrWrongPasswordFailsAtInfo) {
  const std::string password = peer().get("PASSWORD");
  for (const std::string& attempt : {std::string(), password.substr(0, password.find(' ')), password + "\r\nPING"}) {
    CheckResult result = check(guarded(), attempt);
    EXPECT_EQ(result.status, "down") << attempt;
    ASSERT_EQ(result.metrics.size(), 1u) << attempt;
    EXPECT_EQ(std::get<std::string>(result.metrics.find("error")->get()), "INFO 응답 파싱 실패") << attempt;
  }
}

}  // namespace
}  // namespace verdanth::collector
