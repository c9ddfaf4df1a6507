// The built agent and SIGHUP: with RELOAD_ON_SIGHUP=true the service list is
// read again and checked from the next pass on, and a list that cannot be
// loaded leaves the one in use; without it the signal ends the agent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/agent_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::HttpTestServer;
using testsupport::TempDir;
using Names = std::vector<std::string>;

// A list of HTTP checks of these names against a port nobody listens on:
// each check fails at once, and its entry carries the name.
std::string serviceList(const std::vector<std::string>& names) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/";
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& name : names) list.push_back({{"type", "http"}, {"name", name}, {"url", url}});
  return list.dump();
}

std::vector<std::string> entryNames(const testsupport::RecordedRequest& report) {
  const nlohmann::json parsed = nlohmann::json::parse(report.body);
  std::vector<std::string> names;
  for (const auto& entry : parsed.at("services")) names.push_back(entry.at("name"));
  return names;
}

// Reads standard error until it holds text; false when the limit passed.
bool stderrShows(AgentProcess& agent, const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (agent.err().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    agent.readStderrLines(static_cast<int>(std::ranges::count(agent.err(), '\n')) + 1, 500ms);
  }
  return true;
}

// Every report that reached the receiver after the first `from` ones; waits
// for at least `atLeast` of them.
std::vector<std::vector<std::string>> namesAfter(const HttpTestServer& receiver, std::size_t from,
                                                 std::size_t atLeast) {
  receiver.waitForRequests(from + atLeast, 10s);
  const auto reports = receiver.requests();
  std::vector<std::vector<std::string>> names;
  for (std::size_t i = from; i < reports.size(); ++i) names.push_back(entryNames(reports[i]));
  return names;
}

TEST(AgentReload, SighupReadsTheListForTheNextPassAndKeepsItWhenTheNewOneIsBroken) {
  HttpTestServer receiver;
  TempDir dir;
  dir.write("services.json", serviceList({"old"}));
  AgentProcess agent(testsupport::reportingEnvironment(receiver.url("/api/v1/host/metrics"), {"RELOAD_ON_SIGHUP=true"}),
                     dir.path());
  ASSERT_TRUE(receiver.waitForRequests(1, 10s)) << agent.err();
  EXPECT_EQ(entryNames(receiver.requests().at(0)), Names{"old"});

  // The line comes before the pass that uses the new list, and every pass
  // before it has delivered: each report from here on is the new list's.
  dir.write("services.json", serviceList({"new-1", "new-2"}));
  ::kill(agent.pid(), SIGHUP);
  ASSERT_TRUE(stderrShows(agent, "services.json 다시 읽음 — 이제 서비스 2개를 점검합니다", 10s)) << agent.err();
  const std::size_t before = receiver.requests().size();
  for (const auto& names : namesAfter(receiver, before, 2)) {
    EXPECT_EQ(names, (Names{"new-1", "new-2"}));
  }

  dir.write("services.json", "[{\"type\": \"http\",");
  ::kill(agent.pid(), SIGHUP);
  ASSERT_TRUE(stderrShows(agent, "services.json 다시 읽기 실패(./services.json): ", 10s)) << agent.err();
  EXPECT_NE(agent.err().find(" — 기존 서비스 2개를 계속 점검합니다\n"), std::string::npos) << agent.err();
  const std::size_t broken = receiver.requests().size();
  for (const auto& names : namesAfter(receiver, broken, 2)) {
    EXPECT_EQ(names, (Names{"new-1", "new-2"}));
  }
  EXPECT_EQ(agent.waitForExit(0ms), std::nullopt) << "the agent ended";
}

TEST(AgentReload, WithoutTheSettingSighupEndsTheAgentAsBefore) {
  HttpTestServer receiver;
  TempDir dir;
  dir.write("services.json", serviceList({"old"}));
  std::size_t reports = 0;
  for (const char* setting : {"RELOAD_ON_SIGHUP=", "RELOAD_ON_SIGHUP=yes"}) {
    SCOPED_TRACE(setting);
    AgentProcess agent(testsupport::reportingEnvironment(receiver.url("/api/v1/host/metrics"), {setting}), dir.path());
    // A delivered report: start-up, its warnings included, is over.
    ASSERT_TRUE(receiver.waitForRequests(++reports, 10s)) << agent.err();
    ::kill(agent.pid(), SIGHUP);
    const auto status = agent.waitForExit(10s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGHUP";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGHUP) << *status;
    const bool refused = agent.err().find("RELOAD_ON_SIGHUP \"yes\" 알 수 없음") != std::string::npos;
    EXPECT_EQ(refused, std::string(setting).ends_with("yes")) << agent.err();
  }
}

}  // namespace
}  // namespace verdanth
