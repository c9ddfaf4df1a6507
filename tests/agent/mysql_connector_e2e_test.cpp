// The built agent on a host where the MySQL connector cannot be loaded: the
// check says so and the agent goes on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/agent_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;

TEST(AgentMySQL, AConnectorThatCannotBeLoadedLeavesTheServiceDown) {
  testsupport::HttpTestServer receiver;
  testsupport::TempDir dir;
  // Found before the system's copy through LD_LIBRARY_PATH.
  dir.write("libmariadb.so.3", "not a library");
  dir.write("services.json", R"([{"type": "mysql", "name": "legacy", "dsn": "monitor:pw@tcp(127.0.0.1:1)/"}])");
  testsupport::AgentProcess agent(
      testsupport::reportingEnvironment(receiver.url("/api/v1/host/metrics"), {"LD_LIBRARY_PATH=" + dir.path()}),
      dir.path());
  agent.readStderrLines(1, 20s);
  agent.stop();

  auto requests = receiver.requests();
  ASSERT_FALSE(requests.empty()) << agent.err();
  auto services = nlohmann::json::parse(requests[0].body)["services"];
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0]["status"], "down");
  EXPECT_EQ(services[0]["metrics"],
            nlohmann::json({{"error", "libmariadb 로드 실패: " + dir.path() + "/libmariadb.so.3: file too short"}}));
}

}  // namespace
}  // namespace verdanth
