// The key-value check's pure parts, and collectRedis against scripted fake
// servers for the replies a real server does not give on cue.

#include "internal/collector/redis_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/loopback_listener.h"
#include "tests/support/tcp_test_server.h"
#include "tests/support/test_checks.h"
#include "tests/support/test_dns_server.h"

namespace verdanth::collector {
namespace {

using namespace std::chrono_literals;
using payload::MetricsMap;
using payload::MetricValue;
using testsupport::TcpTestServer;
using Peer = TcpTestServer::Connection;

TEST(RedisHostPort, KeepsHostAndPortOnly) {
  struct Case {
    const char* addr;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{"", "localhost:6379"},
                                         {"127.0.0.1:6379", "127.0.0.1:6379"},
                                         {"redis://user:secret@cache:6380/2", "cache:6380"},
                                         {"rediss://cache:6380", "cache:6380"},
                                         {"redis://rediss://cache:1", "cache:1"},
                                         {"redis://:p@ss@host:1/0", "host:1"},
                                         {"cache", "cache"},
                                         {"redis://", "localhost:6379"},
                                         {"redis:///0", "localhost:6379"},
                                         {"[::1]:6379?timeout=1", "[::1]:6379?timeout=1"}}) {
    EXPECT_EQ(redisHostPort(c.addr), c.want) << c.addr;
  }
}

TEST(ParseKVLines, ReadsNameValueLines) {
  auto pairs = parseKVLines(
      "# Server\r\nredis_version:7.0.15\r\n\r\nexecutable:/usr/bin/redis-server:x\r\n:nokey\r\nnoseparator\r\n"
      "dup:1\ndup:2\r\r\n# Keyspace\r\ndb0:keys=1,expires=0\nlast:no newline",
      ":");
  std::unordered_map<std::string, std::string> want{{"redis_version", "7.0.15"},
                                                    {"executable", "/usr/bin/redis-server:x"},
                                                    {"dup", "2"},
                                                    {"db0", "keys=1,expires=0"},
                                                    {"last", "no newline"}};
  EXPECT_EQ(pairs, want);
  EXPECT_EQ(parseKVLines("a=>1\nb=>\n=>c", "=>"),
            (std::unordered_map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
}

TEST(ReadBulkHeader, SortsTheFirstLine) {
  using Kind = BulkHeader::Kind;
  struct Case {
    std::string line;
    Kind kind;
    std::size_t length;
  };
  for (const Case& c : std::vector<Case>{{"$5234\r\n", Kind::Payload, 5234},
                                         {"$ 12 \r\n", Kind::Payload, 12},
                                         {"$4194304\r\n", Kind::Payload, 4194304},
                                         {"$4194305\r\n", Kind::Invalid, 0},
                                         {"$9223372036854775807\r\n", Kind::Invalid, 0},
                                         {"$99999999999999999999\r\n", Kind::Invalid, 0},
                                         {"$-1\r\n", Kind::Empty, 0},
                                         {"$0\r\n", Kind::Empty, 0},
                                         {"$abc\r\n", Kind::Empty, 0},
                                         {"$12abc\r\n", Kind::Empty, 0},
                                         {"$\r\n", Kind::Empty, 0},
                                         {"-NOAUTH Authentication required.\r\n", Kind::Invalid, 0},
                                         {"+OK\r\n", Kind::Invalid, 0},
                                         {"\r\n", Kind::Invalid, 0},
                                         {"", Kind::Invalid, 0}}) {
    BulkHeader header = readBulkHeader(c.line);
    EXPECT_EQ(header.kind, c.kind) << c.line;
    EXPECT_EQ(header.length, c.length) << c.line;
  }
}

TEST(RedisMetrics, TenFieldsWithTheHitRate) {
  MetricsMap metrics = redisMetrics(
      "used_memory:1024\r\nmaxmemory:0\r\nconnected_clients:3\r\nkeyspace_hits:3\r\nkeyspace_misses:1\r\n"
      "evicted_keys:7\r\ninstantaneous_ops_per_sec:12\r\nuptime_in_seconds:99\r\nmem_fragmentation_ratio:1.25\r\n");
  MetricsMap want;
  want.set("used_memory", std::int64_t{1024});
  want.set("maxmemory", std::int64_t{0});
  want.set("connected_clients", std::int64_t{3});
  want.set("keyspace_hits", std::int64_t{3});
  want.set("keyspace_misses", std::int64_t{1});
  want.set("hit_rate", 75.0);
  want.set("evicted_keys", std::int64_t{7});
  want.set("ops_per_sec", std::int64_t{12});
  want.set("uptime", std::int64_t{99});
  want.set("mem_frag_ratio", 1.25);
  EXPECT_EQ(metrics, want);
}

const MetricValue* metric(const MetricsMap& metrics, const char* key) { return metrics.find(key); }

TEST(RedisMetrics, HitsMissesAndNonFiniteValuesSaturate) {
  struct Case {
    const char* hits;
    const char* misses;
    const char* fragmentation;
    std::optional<double> hitRate;  // the one key that may be left out
    std::int64_t hitCount, missCount;
    double ratio;
  };
  using std::nullopt;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr double kHuge = std::numeric_limits<double>::max();
  for (const Case& c : std::vector<Case>{
           {"0", "0", "1.5", 100.0, 0, 0, 1.5},
           {"", "", "", 100.0, 0, 0, 0.0},  // fields missing: zeros
           {"1", "2", "1", 33.3, 1, 2, 1.0},
           {"2.9", "-2.9", "x", 100.0, 2, -2, 0.0},  // truncated toward zero; total <= 0 gives 100
           {"inf", "1", "nan", nullopt, kMax, 1, 0.0},
           {"1e999", "0", "inf", nullopt, kMax, 0, kHuge},
           {"-1e999", "0", "1", 100.0, kMin, 0, 1.0},
           {"nan", "nan", "-inf", 100.0, 0, 0, -kHuge},  // a NaN total is not above 0
           {"1e300", "1e300", "1e308", 50.0, kMax, kMax, 1e308},
           {"9223372036854775807", "0", "1", 100.0, kMax, 0, 1.0},  // rounds up to 2^63
           {"-9223372036854775808", "0", "1", 100.0, kMin, 0, 1.0},
       }) {
    std::string info = std::string("keyspace_hits:") + c.hits + "\r\nkeyspace_misses:" + c.misses +
                       "\r\nmem_fragmentation_ratio:" + c.fragmentation + "\r\n";
    MetricsMap metrics = redisMetrics(info);
    SCOPED_TRACE(info);
    auto expect = [&](const char* key, MetricValue want) {
      const MetricValue* got = metric(metrics, key);
      ASSERT_NE(got, nullptr) << key;
      EXPECT_EQ(*got, want) << key;
    };
    if (c.hitRate) {
      expect("hit_rate", MetricValue(*c.hitRate));
    } else {
      EXPECT_EQ(metric(metrics, "hit_rate"), nullptr);
    }
    expect("keyspace_hits", MetricValue(c.hitCount));
    expect("keyspace_misses", MetricValue(c.missCount));
    expect("mem_frag_ratio", MetricValue(c.ratio));
    EXPECT_EQ(metrics.size(), c.hitRate ? 10U : 9U);
    for (const auto& [key, value] : metrics) {
      if (const double* number = std::get_if<double>(&value.get())) {
        EXPECT_TRUE(std::isfinite(*number)) << key;
      }
    }
  }
}

// A fake server: `script` runs for each connection.
CheckResult checkAgainst(const TcpTestServer& server, std::string password = "",
                         std::chrono::milliseconds exchange = 3000ms) {
  config::ServiceConfig service;
  service.Type = "redis";
  service.Addr = server.address();
  service.Password = std::move(password);
  testsupport::TestChecks checks;
  checks.context.kindOptions = {RedisOptions{.exchange = exchange}};
  return collectRedis(service, checks.context);
}

MetricsMap errorOnly(std::string text) {
  MetricsMap map;
  map.set("error", std::move(text));
  return map;
}

TEST(CollectRedis, RepliesThatAreNoUsableInfo) {
  const MetricsMap parseFailed = errorOnly("INFO 응답 파싱 실패");
  struct Case {
    const char* name;
    TcpTestServer::Script script;
    MetricsMap want;  // "down" with these metrics; the address is filled in for "@"
  };
  auto afterInfo = [](std::string reply, bool hold) {
    return [reply, hold](Peer& peer) {
      if (!peer.readUntil("INFO\r\n")) return;
      peer.write(reply);
      if (hold) peer.holdUntilStop();
    };
  };
  std::vector<Case> cases{
      {"error reply", afterInfo("-NOAUTH Authentication required.\r\n", false), parseFailed},
      {"silence", afterInfo("", true), parseFailed},
      {"closed without a reply", afterInfo("", false), parseFailed},
      {"first line without $", afterInfo("+OK\r\n", false), parseFailed},
      {"first line never ends", afterInfo("$12", true), parseFailed},
      {"length beyond 4 MiB", afterInfo("$4194305\r\n" + std::string(1000, 'x'), true), parseFailed},
      {"null bulk", afterInfo("$-1\r\n", false), MetricsMap{}},
      {"zero length", afterInfo("$0\r\n\r\n", false), MetricsMap{}},
      {"length not a number", afterInfo("$many\r\n", false), MetricsMap{}},
  };
  for (const Case& c : cases) {
    TcpTestServer server(c.script);
    CheckResult result = checkAgainst(server, "", 300ms);
    EXPECT_EQ(result.status, "down") << c.name;
    EXPECT_EQ(result.metrics, c.want) << c.name;
  }
}

TEST(CollectRedis, APayloadCutShortIsTheReadError) {
  struct Case {
    const char* name;
    bool hold;
    const char* cause;
  };
  for (const Case& c :
       std::vector<Case>{{"peer closes", false, "unexpected EOF"}, {"peer stalls", true, "i/o timeout"}}) {
    TcpTestServer server([&](Peer& peer) {
      if (!peer.readUntil("INFO\r\n")) return;
      peer.write("$100\r\nused_memory:1\r\n");
      if (c.hold) peer.holdUntilStop();
    });
    CheckResult result = checkAgainst(server, "", 300ms);
    EXPECT_EQ(result.status, "down") << c.name;
    EXPECT_EQ(result.metrics, errorOnly("read " + server.address() + ": " + c.cause)) << c.name;
  }
}

std::string infoPayload() {
  std::string info = "# Server\r\nredis_version:7.0.15\r\n";
  while (info.size() < 5000) info += "# Filler\r\nfiller_field_" + std::to_string(info.size()) + ":0\r\n";
  return info + "used_memory:2048\r\nconnected_clients:1\r\nkeyspace_hits:1\r\nkeyspace_misses:2\r\n";
}

TEST(CollectRedis, AuthInArrayFormThenInfoInPieces) {
  const std::string password = "p w\r\nFLUSHALL \"ä";
  std::string info = infoPayload();
  std::string received;
  TcpTestServer server([&](Peer& peer) {
    auto auth = peer.readUntil("\r\n" + password + "\r\n");
    if (!auth) return;
    peer.write("-WRONGPASS invalid username-password pair or user is disabled.\r\n");
    auto command = peer.readUntil("INFO\r\n");
    if (!command) return;
    received = *auth + *command;
    // The reply in pieces, more than one read of the client's buffer.
    std::string reply = "$" + std::to_string(info.size()) + "\r\n" + info + "\r\n";
    for (std::size_t at = 0; at < reply.size(); at += 1500) {
      peer.write(reply.substr(at, 1500));
      peer.pause(5ms);
    }
  });
  CheckResult result = checkAgainst(server, password);
  EXPECT_EQ(received, "*2\r\n$4\r\nAUTH\r\n$" + std::to_string(password.size()) + "\r\n" + password + "\r\nINFO\r\n");
  EXPECT_EQ(result.status, "up");
  EXPECT_EQ(result.metrics.size(), 10u);
  EXPECT_EQ(*result.metrics.find("used_memory"), MetricValue(std::int64_t{2048}));
  EXPECT_EQ(*result.metrics.find("hit_rate"), MetricValue(33.3));
}

TEST(CollectRedis, NoPasswordSendsOnlyInfo) {
  std::string first;
  TcpTestServer server([&](Peer& peer) {
    if (auto line = peer.readUntil("\r\n")) first = *line;
    peer.write("$-1\r\n");
  });
  checkAgainst(server);
  EXPECT_EQ(first, "INFO\r\n");
}

TEST(CollectRedis, FailedConnectsNameTheAddressAndCause) {
  testsupport::TestDnsServer silent(testsupport::TestDnsServer::Silent{});
  testsupport::TestChecks checks;
  checks.context.kindOptions = {RedisOptions{.connect = 300ms}};
  checks.context.resolver.servers = silent.servers();
  std::string refused = "127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort());
  struct Case {
    std::string addr, error;
  };
  for (const Case& c :
       std::vector<Case>{{refused, "connect to " + refused + ": Connection refused"},
                         {"redis://:secret@" + refused + "/0", "connect to " + refused + ": Connection refused"},
                         {"127.0.0.1", "address 127.0.0.1: missing port"},
                         {"::1", "address ::1: too many colons (an IPv6 address needs brackets)"},
                         {"[::1]", "address [::1]: missing port"},
                         {"redis://::1:6379/0", "address ::1:6379: too many colons (an IPv6 address needs brackets)"},
                         {"hang.test:6379", "lookup hang.test: timed out"}}) {
    config::ServiceConfig service;
    service.Addr = c.addr;
    service.Password = "secret";
    auto started = std::chrono::steady_clock::now();
    CheckResult result = collectRedis(service, checks.context);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.addr;
    EXPECT_EQ(result.status, "down") << c.addr;
    EXPECT_EQ(result.metrics, errorOnly(c.error)) << c.addr;
  }
}

}  // namespace
}  // namespace verdanth::collector
