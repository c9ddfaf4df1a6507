// The built agent with CHECK_CONCURRENCY: a pass bounded by its slowest
// check, the thread bound, and the values the setting refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/agent_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/tcp_test_server.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::HttpTestServer;
using testsupport::TempDir;

// The Threads line of /proc/<pid>/status; 0 once the process is gone.
int threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return 0;
}

// Reads `lines` log lines while sampling the agent's thread count; the
// most seen.
int mostThreadsUntil(AgentProcess& agent, int lines, std::chrono::milliseconds limit) {
  int most = threadsOf(agent.pid());
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    std::string err = agent.readStderrLines(lines, 50ms);
    most = std::max(most, threadsOf(agent.pid()));
    if (std::count(err.begin(), err.end(), '\n') >= lines) break;
  }
  return most;
}

std::vector<std::string> serviceNames(const std::string& report) {
  std::vector<std::string> names;
  const auto parsed = nlohmann::json::parse(report);
  for (const auto& entry : parsed.at("services")) names.push_back(entry.at("name").get<std::string>());
  return names;
}

// The last report received (the start-up probe posts one without services).
std::string lastReport(const HttpTestServer& receiver) {
  std::string last;
  for (const auto& request : receiver.requests()) {
    if (request.method == "POST") last = request.body;
  }
  return last;
}

TEST(AgentCheckConcurrency, HungServicesCostTheSlowestLimitNotTheirSum) {
  // Every TCP peer below is this one listener: the kernel completes the
  // handshakes and nothing ever answers. The engine's socket likewise.
  testsupport::LoopbackListener hung(64);
  TempDir dir;
  testsupport::TcpTestServer engine(testsupport::TcpTestServer::UnixSocket{dir.path() + "/engine.sock"},
                                    [](auto& c) { c.holdUntilStop(); });
  const std::string at = "127.0.0.1:" + std::to_string(hung.port());
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/";
  dir.write("services.json", R"([
    {"type": "http", "name": "web", "url": "http://)" +
                                 at + R"(/"},
    {"type": "nginx", "name": "edge", "status_url": "http://)" +
                                 at + R"(/nginx_status"},
    {"type": "redis", "name": "cache", "addr": ")" +
                                 at + R"("},
    {"type": "postgres", "name": "orders", "dsn": "host=127.0.0.1 port=)" +
                                 std::to_string(hung.port()) + R"("},
    {"type": "mysql", "name": "legacy", "dsn": "monitor:pw@tcp()" +
                                 at + R"()/"},
    {"type": "http", "name": "boxed", "url": ")" +
                                 closed + R"(", "runtime": "docker", "container": "box"}
  ])");
  HttpTestServer receiver;
  AgentProcess agent(
      testsupport::reportingEnvironment(receiver.url("/api/v1/host/metrics"),
                                        {"CHECK_CONCURRENCY=6", "DOCKER_SOCK=" + dir.path() + "/engine.sock"}),
      dir.path());

  // The first pass ends with a log line; the period to the next one is the
  // 1 s interval plus one pass, whose slowest check is an 8 s HTTP request
  // (one after another they would take 8 + 8 + 3 + 4 + 4 + 4 s).
  int most = mostThreadsUntil(agent, 1, 30s);
  auto first = std::chrono::steady_clock::now();
  most = std::max(most, mostThreadsUntil(agent, 2, 30s));
  auto period = std::chrono::steady_clock::now() - first;
  std::string report = lastReport(receiver);
  agent.stop();

  EXPECT_LE(period, 1s + 8s + 500ms + 500ms) << "the delivery and the log line may take a little";
  EXPECT_GE(period, 8s);
  EXPECT_LE(most, 7) << "at most N + 1 threads";
  ASSERT_FALSE(report.empty()) << agent.err();
  EXPECT_EQ(serviceNames(report), (std::vector<std::string>{"web", "edge", "cache", "orders", "legacy", "boxed"}));
  const auto parsed = nlohmann::json::parse(report);
  for (const auto& entry : parsed.at("services")) {
    EXPECT_EQ(entry.at("status"), "down") << entry.dump();
  }
}

// How many threads the agent runs for each value of the setting, with three
// services that fail at once: unset and every refused value mean one at a
// time on the one thread; more than the services act as the services.
TEST(AgentCheckConcurrency, ThreadsFollowTheSettingAndRefusedValuesMeanOne) {
  const std::string closed = "127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort());
  struct Case {
    std::vector<std::string> setting;
    int threads;
  };
  const Case cases[] = {
      {{}, 1},
      {{"CHECK_CONCURRENCY="}, 1},
      {{"CHECK_CONCURRENCY=0"}, 1},
      {{"CHECK_CONCURRENCY=-4"}, 1},
      {{"CHECK_CONCURRENCY=two"}, 1},
      {{"CHECK_CONCURRENCY=2"}, 2},
      {{"CHECK_CONCURRENCY=999999999999999999999"}, 1},
      {{"CHECK_CONCURRENCY=1000"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.empty() ? "unset" : c.setting.front());
    TempDir dir;
    dir.write("services.json", R"([{"type": "http", "name": "a", "url": "http://)" + closed + R"(/"},
      {"type": "redis", "name": "b", "addr": ")" +
                                   closed + R"("},
      {"type": "nginx", "name": "c", "status_url": "http://)" +
                                   closed + R"(/"}])");
    HttpTestServer receiver;
    AgentProcess agent(testsupport::reportingEnvironment(receiver.url("/api/v1/host/metrics"), c.setting), dir.path());
    int most = mostThreadsUntil(agent, 2, 20s);
    std::string report = lastReport(receiver);
    agent.stop();
    EXPECT_EQ(most, c.threads);
    ASSERT_FALSE(report.empty()) << agent.err();
    EXPECT_EQ(serviceNames(report), (std::vector<std::string>{"a", "b", "c"})) << agent.err();
  }
}

}  // namespace
}  // namespace verdanth
