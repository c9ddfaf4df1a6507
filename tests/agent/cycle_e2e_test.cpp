// The built agent against a receiver that refuses, then accepts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/support/agent_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::HttpTestServer;
using testsupport::ScriptedResponse;
using testsupport::TempDir;

const std::string kRule = std::string(60, '=') + "\n";

std::vector<std::string> environmentFor(const HttpTestServer& receiver, const std::string& bufferMax) {
  return testsupport::reportingEnvironment(receiver.url("/api/v1/host/metrics"), {"SEND_BUFFER_MAX=" + bufferMax});
}

// Each log line without its date-time prefix.
std::vector<std::string> messages(const std::string& err) {
  std::vector<std::string> out;
  for (std::size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(err.substr(start + 20, end - start - 20));
  }
  return out;
}

TEST(AgentCycle, HoldsReportsWhileTheServerFailsAndResendsThemOldestFirst) {
  HttpTestServer receiver;
  receiver.respondInOrder({{.status = 500}, {.status = 500}, {.status = 500}, {.status = 200}});
  TempDir dir;
  AgentProcess agent(environmentFor(receiver, "120"), dir.path());
  agent.readStdoutUntil(kRule, 2, 10s);
  agent.readStderrLines(5, 20s);
  agent.stop();

  auto lines = messages(agent.err());
  ASSERT_EQ(lines.size(), 5u) << agent.err();
  EXPECT_EQ(lines[0], "전송 실패 (1건 보관, 복구 시 재전송): HTTP 500");
  EXPECT_EQ(lines[1], "전송 실패 (2건 보관, 복구 시 재전송): HTTP 500");
  EXPECT_EQ(lines[2], "전송 실패 (3건 보관, 복구 시 재전송): HTTP 500");
  EXPECT_EQ(lines[3], "밀린 페이로드 4건 재전송 완료");
  EXPECT_TRUE(lines[4].starts_with("전송 성공 (host=e2e-host, services=0, CPU ")) << lines[4];

  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 7u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/v1/host/metrics");
    ASSERT_NE(request.header("X-Api-Key"), nullptr);
    EXPECT_EQ(*request.header("X-Api-Key"), "e2e-key");
  }
  // Every pass offers the oldest held report first; the fourth pass then
  // delivers the other three in the order they were made.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(requests[i].body, requests[0].body);
  std::vector<std::string> times;
  for (std::size_t i = 3; i < requests.size(); ++i) {
    times.push_back(nlohmann::json::parse(requests[i].body)["collected_at"].get<std::string>());
  }
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_EQ(std::set<std::string>(times.begin(), times.end()).size(), 4u);
  auto last = nlohmann::json::parse(requests[6].body);
  EXPECT_EQ(last["hostname"], "e2e-host");
  EXPECT_EQ(last["ip_address"], "10.9.8.7");
  EXPECT_EQ(last["services"], nlohmann::json::array());
}

TEST(AgentCycle, TheBacklogBoundCapsTheCount) {
  HttpTestServer receiver;
  receiver.respond({.status = 503});
  TempDir dir;
  AgentProcess agent(environmentFor(receiver, "2"), dir.path());
  agent.readStdoutUntil(kRule, 2, 10s);
  agent.readStderrLines(4, 20s);
  agent.stop();
  auto lines = messages(agent.err());
  ASSERT_GE(lines.size(), 4u) << agent.err();
  EXPECT_EQ(lines[0], "전송 실패 (1건 보관, 복구 시 재전송): HTTP 503");
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(lines[i], "전송 실패 (2건 보관, 복구 시 재전송): HTTP 503");
}

TEST(AgentCycle, TheFirstReportComesOneIntervalAfterTheBanner) {
  HttpTestServer receiver;
  TempDir dir;
  AgentProcess agent(environmentFor(receiver, "120"), dir.path());
  agent.readStdoutUntil(kRule, 2, 10s);
  auto bannerDone = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.requestCount(), 0u);
  agent.readStderrLines(1, 10s);
  auto firstLine = std::chrono::steady_clock::now();
  agent.stop();
  EXPECT_EQ(receiver.requestCount(), 1u);
  EXPECT_GE(firstLine - bannerDone, 900ms);
}

// Started without standard output or standard error, the agent must not let
// its sockets take those descriptors: what it prints would go into them.
TEST(AgentCycle, ClosedStandardStreamsAreReopenedOnDevNull) {
  for (int closed : {STDOUT_FILENO, STDERR_FILENO}) {
    SCOPED_TRACE(closed);
    HttpTestServer receiver;
    TempDir dir;
    AgentProcess agent(environmentFor(receiver, "120"), dir.path(), {closed});
    ASSERT_TRUE(receiver.waitForRequests(2, 10s));
    std::error_code error;
    auto target =
        std::filesystem::read_symlink("/proc/" + std::to_string(agent.pid()) + "/fd/" + std::to_string(closed), error);
    if (closed == STDOUT_FILENO) agent.readStderrLines(2, 5s);
    agent.stop();

    EXPECT_EQ(target, "/dev/null");
    // The stream left open carries what it always does.
    if (closed == STDOUT_FILENO) {
      auto lines = messages(agent.err());
      ASSERT_GE(lines.size(), 2u) << agent.err();
      for (const auto& line : lines) EXPECT_TRUE(line.starts_with("전송 성공 (host=e2e-host")) << line;
    } else {
      EXPECT_TRUE(agent.out().starts_with(kRule)) << agent.out();
      EXPECT_TRUE(agent.out().ends_with(")\n" + kRule)) << agent.out();
    }
  }
}

}  // namespace
}  // namespace verdanth
