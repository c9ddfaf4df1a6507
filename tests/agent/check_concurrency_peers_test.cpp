// The built agent against every real peer: the report with checks run five
// at a time is the report with one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/agent_process.h"
#include "tests/support/every_peer.h"
#include "tests/support/http_test_server.h"
#include "tests/support/peer_test.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The services of the agent's second pass with `concurrency`.
json servicesWith(const std::string& list, const std::string& engineSocket, const std::string& concurrency) {
  testsupport::HttpTestServer receiver;
  testsupport::TempDir dir;
  dir.write("services.json", list);
  testsupport::AgentProcess agent(
      testsupport::reportingEnvironment(receiver.url("/api/v1/host/metrics"),
                                        {"CHECK_CONCURRENCY=" + concurrency, "DOCKER_SOCK=" + engineSocket}),
      dir.path());
  agent.readStderrLines(2, 40s);
  agent.stop();
  json services;
  for (const auto& request : receiver.requests()) {
    if (request.method == "POST") services = json::parse(request.body).at("services");
  }
  testsupport::blankNumbers(services);
  return services;
}

using AgentCheckConcurrencyPeers = testsupport::PeerTest<testsupport::EveryPeer>;

TEST_F(AgentCheckConcurrencyPeers, ReportIsTheSameOneAtATimeAndFiveAtATime) {
  const auto& [nginx, postgres, mysql, engine, redis] = peer();

  json list = json::array({
      {{"type", "http"}, {"name", "front"}, {"url", nginx.http("/ok")}},
      {{"type", "http"}, {"name", "missing"}, {"url", nginx.http("/notfound")}},
      {{"type", "nginx"}, {"name", "edge"}, {"status_url", nginx.http("/nginx_status")}},
      {{"type", "redis"}, {"name", "cache"}, {"addr", "127.0.0.1:" + redis.get("PORT")}},
      {{"type", "postgres"},
       {"name", "orders"},
       {"db",
        {{"host", "127.0.0.1"},
         {"port", postgres.plainPort},
         {"user", postgres.user},
         {"password", postgres.password},
         {"dbname", postgres.db},
         {"sslmode", "disable"}}}},
      {{"type", "mysql"}, {"name", "legacy"}, {"dsn", mysql.dsn()}},
      {{"type", "http"},
       {"name", "boxed"},
       {"url", nginx.http("/ok")},
       {"runtime", "docker"},
       {"container", engine.stopped}},
      {{"type", "postgres"}, {"name", "unnamed"}},
  });

  json one = servicesWith(list.dump(), engine.socket, "1");
  json five = servicesWith(list.dump(), engine.socket, "5");
  ASSERT_EQ(one.size(), list.size());
  EXPECT_EQ(five, one);
  // The peers answered as they should, so the comparison is not of
  // failures alone.
  for (const char* name : {"front", "edge", "cache", "orders", "legacy"}) {
    auto entry = std::find_if(one.begin(), one.end(), [&](const json& e) { return e.at("name") == name; });
    ASSERT_NE(entry, one.end());
    EXPECT_EQ(entry->at("status"), "up") << entry->dump();
  }
}

}  // namespace
}  // namespace verdanth
