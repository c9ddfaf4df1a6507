// The built agent finds native services by port and by name on the live
// system and reports their processes to the receiver.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/agent_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_processes.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;

// Each way of finding a process by its port (NATIVE_PORT_LOOKUP) finds the
// same ones.
class AgentNative : public ::testing::TestWithParam<const char*> {};

TEST_P(AgentNative, ReportsTheProcessOfEachNativeService) {
  testsupport::Listener listener = testsupport::startListener(SOCK_STREAM);
  testsupport::TempDir dir;
  const std::string name = testsupport::uniqueProcessName("vna-", 10);
  testsupport::ChildProcess named = testsupport::startCopyOf("/bin/sleep", dir.path() + "/" + name, {"600"});
  dir.write("services.json", R"([
    {"type": "http", "name": "by-port", "runtime": "native", "port": )" +
                                 std::to_string(listener.port) + R"(},
    {"type": "http", "name": "by-name", "process": ")" +
                                 name + R"("},
    {"type": "http", "name": "nowhere", "runtime": "native", "process": "no-such-process"}
  ])");
  testsupport::HttpTestServer receiver;
  testsupport::AgentProcess agent(
      {"PATH=/usr/bin:/bin", "MONITOR_SERVER_URL=" + receiver.url("/api/v1/host/metrics"), "COLLECT_INTERVAL_SEC=1",
       "SERVICES_CONFIG=" + dir.path() + "/services.json", "NATIVE_PORT_LOOKUP=" + std::string(GetParam())},
      dir.path());
  ASSERT_TRUE(receiver.waitForRequests(1, 20s)) << agent.readStderrLines(1, 1s);
  agent.stop();

  auto report = nlohmann::json::parse(receiver.requests().at(0).body);
  const auto& services = report.at("services");
  ASSERT_EQ(services.size(), 3u) << report.dump();
  for (const auto& service : services) {
    // The enrichment adds to the check's entry and changes nothing of it.
    EXPECT_EQ(service.at("status"), "down") << service.dump();
    EXPECT_EQ(service.at("metrics").at("error"), "url 미설정") << service.dump();
    EXPECT_EQ(service.at("runtime"), "native") << service.dump();
    EXPECT_FALSE(service.contains("image")) << service.dump();
  }
  const auto& byPort = services[0].at("metrics").at("process");
  EXPECT_EQ(byPort.at("pid"), listener.process.pid());
  EXPECT_GE(byPort.at("cpu_pct").get<double>(), 0.0) << byPort.dump();
  EXPECT_GT(byPort.at("mem_bytes").get<std::uint64_t>(), 0u);
  EXPECT_EQ(services[1].at("metrics").at("process").at("pid"), named.pid());
  EXPECT_FALSE(services[2].at("metrics").contains("process"));
}

INSTANTIATE_TEST_SUITE_P(PortLookups, AgentNative, ::testing::Values("", "netlink"));

// Under a proc root of another system the kernel's answers would name
// processes the proc root does not show: one line at start-up says so.
TEST(AgentNativeStartup, NetlinkUnderAnotherProcRootFallsBackWithOneLine) {
  testsupport::TempDir dir;
  testsupport::AgentProcess agent({"PATH=/usr/bin:/bin", "MONITOR_API_KEY=k", "MONITOR_SILENT=true",
                                   "MONITOR_SERVER_URL=http://127.0.0.1:1/", "HOST_PROC=" VERDANTH_FIXTURES "/proc",
                                   "NATIVE_PORT_LOOKUP=netlink", "SERVICES_CONFIG=" + dir.path() + "/none.json"},
                                  dir.path());
  agent.readStderrLines(1, 10s);
  agent.stop();
  const std::string line = "NATIVE_PORT_LOOKUP netlink 사용 불가 (HOST_PROC " VERDANTH_FIXTURES
                           "/proc이(가) 에이전트 자신의 /proc이 아님) — procfs로 찾습니다\n";
  ASSERT_GE(agent.err().size(), 20u) << agent.err();
  EXPECT_EQ(agent.err().substr(20), line);
}

}  // namespace
}  // namespace verdanth
