// CheckRunner against every real peer: checks on four lanes give the entries
// of checks one after another, pass after pass (the clients of the lanes and
// the kept database connections are kept from one pass to the next).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/collector/check_runner.h"
#include "internal/collector/kept_connections.h"
#include "internal/payload/report_json.h"
#include "tests/support/every_peer.h"
#include "tests/support/peer_test.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

using nlohmann::json;

// The entries as the report writes them, every number set to 0 (latencies
// and counters differ from one pass to the next).
json blanked(std::vector<payload::ServicePayload> entries) {
  payload::HostPayload report;
  report.Services = std::move(entries);
  std::string text;
  EXPECT_TRUE(payload::writeReport(report, text).has_value());
  json services = json::parse(text).at("services");
  testsupport::blankNumbers(services);
  return services;
}

using CheckRunnerPeers = testsupport::PeerTest<testsupport::EveryPeer>;

// One entry of every kind and a few failing ones.
std::vector<config::ServiceConfig> everyKind(const testsupport::EveryPeer& peers) {
  const auto& [nginx, postgres, mysql, engine, redis] = peers;
  std::vector<config::ServiceConfig> services(8);
  services[0] = {.Type = "http", .Name = "front", .URL = nginx.http("/ok")};
  services[1] = {.Type = "http", .Name = "gone", .URL = nginx.http("/notfound")};
  services[2] = {.Type = "nginx", .Name = "edge", .StatusURL = nginx.http("/nginx_status")};
  services[3] = {.Type = "redis", .Name = "cache", .Addr = "127.0.0.1:" + redis.get("PORT")};
  services[4] = postgres.entry(postgres.user, postgres.db);
  services[5] = {.Type = "mysql", .Name = "legacy", .DSN = mysql.dsn()};
  services[6] = {.Type = "http", .Name = "boxed", .URL = nginx.http("/ok")};
  services[6].Runtime = "docker";
  services[6].Container = engine.running;
  services[7] = {.Type = "mysql", .Name = "refused", .DSN = mysql.tcpDsn(mysql.user, "wrong")};
  return services;
}

TEST_F(CheckRunnerPeers, FourLanesGiveTheEntriesOfOne) {
  const std::vector<config::ServiceConfig> services = everyKind(peer());
  testsupport::TestChecks checks;
  checks.context.engineSocket = peer().engine.socket;
  const std::vector<Service> bound = bindServices(services);
  CheckRunner one(checks.context, bound, {.concurrency = 1});
  CheckRunner four(checks.context, bound, {.concurrency = 4});
  ASSERT_EQ(four.lanes(), 4u);
  const json alone = blanked(one.collectAll());
  ASSERT_EQ(alone.size(), services.size());
  EXPECT_EQ(alone[0].at("status"), "up") << alone[0].dump();
  EXPECT_EQ(alone[5].at("status"), "up") << alone[5].dump();
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(blanked(four.collectAll()), alone) << "pass " << pass;
}

// The database connections kept on whichever lane checked them last and
// used by another one in a later pass: the connectors' per-thread rules
// hold, and the entries are those of fresh logins.
TEST_F(CheckRunnerPeers, KeptConnectionsMoveBetweenLanesAndGiveTheEntriesOfFreshOnes) {
  const std::vector<Service> bound = bindServices(everyKind(peer()));
  testsupport::TestChecks checks;
  checks.context.engineSocket = peer().engine.socket;
  CheckRunner fresh(checks.context, bound, {.concurrency = 1});
  const json alone = blanked(fresh.collectAll());

  KeptConnections kept(std::chrono::seconds(3600));
  checks.context.keptConnections = &kept;
  CheckRunner four(checks.context, bound, {.concurrency = 4});
  for (int pass = 0; pass < 5; ++pass) {
    EXPECT_EQ(blanked(four.collectAll()), alone) << "pass " << pass;
    EXPECT_EQ(kept.size(), 2u) << "the PostgreSQL and MySQL entries that logged in";
  }
}

}  // namespace
}  // namespace verdanth::collector
