// The built agent against the real PostgreSQL peer: the start-up PGSSLMODE
// reaches the checks of every lane, not only those of the main thread.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "internal/config/dsn.h"
#include "tests/support/agent_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/peer_test.h"
#include "tests/support/postgres_peer.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using AgentPostgresLanes = testsupport::PeerTest<testsupport::PostgresPeer>;

// Eight connection strings that leave sslmode to PGSSLMODE, on the cluster
// without TLS: each entry is "up" only when its check was given "disable"
// (the agent's own default would ask for TLS and fail).
TEST_F(AgentPostgresLanes, PgSslModeReachesEveryLane) {
  const auto& pg = peer();
  const std::string dsn = "host=127.0.0.1 port=" + std::to_string(pg.plainPort) + " user=" + pg.user +
                          " password=" + config::pqValue(pg.password) + " dbname=" + pg.db;
  json services = json::array();
  for (int i = 1; i <= 8; ++i) {
    services.push_back({{"type", "postgres"}, {"name", "db" + std::to_string(i)}, {"dsn", dsn}});
  }
  for (const char* lanes : {"1", "4"}) {
    SCOPED_TRACE(std::string("CHECK_CONCURRENCY=") + lanes);
    testsupport::HttpTestServer receiver;
    testsupport::TempDir dir;
    dir.write("services.json", services.dump());
    testsupport::AgentProcess agent(
        testsupport::reportingEnvironment(receiver.url("/api/v1/host/metrics"),
                                          {"PGSSLMODE=disable", std::string("CHECK_CONCURRENCY=") + lanes}),
        dir.path());
    agent.readStderrLines(1, 30s);
    agent.stop();
    ASSERT_GE(receiver.requestCount(), 1u) << agent.err();
    const json report = json::parse(receiver.requests().front().body);
    ASSERT_EQ(report.at("services").size(), services.size()) << agent.err();
    for (const json& entry : report.at("services")) EXPECT_EQ(entry.at("status"), "up") << entry.dump();
  }
}

}  // namespace
}  // namespace verdanth
