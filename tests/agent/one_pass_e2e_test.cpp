// verdanth-agent --once: one report on standard output, byte for byte the
// form the daemon posts and nothing else there; nothing sent, nothing
// stored, the check lanes as the daemon has them.
#include <gtest/gtest.h>

#include <filesystem>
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
using nlohmann::json;
using testsupport::AgentRun;
using testsupport::HttpTestServer;
using testsupport::TempDir;

// The document with every value replaced by its kind: what two reports of
// the same set-up share, whatever the host's figures were.
json shapeOf(const json& value) {
  if (value.is_object()) {
    json shape = json::object();
    for (const auto& [key, member] : value.items()) shape[key] = shapeOf(member);
    return shape;
  }
  if (value.is_array()) {
    json shape = json::array();
    for (const auto& element : value) shape.push_back(shapeOf(element));
    return shape;
  }
  return value.is_number() ? "number" : value.type_name();
}

AgentRun once(const TempDir& dir, const std::vector<std::string>& environment) {
  return testsupport::runAgent({"--once"}, environment, dir.path(), 30s);
}

TEST(OnePass, WritesTheReportTheDaemonPostsAndSendsNothing) {
  HttpTestServer service;
  service.respond({.status = 200, .body = "ok"});
  TempDir dir;
  const std::string closed = "127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort());
  dir.write("services.json", R"([{"type": "http", "name": "api", "url": ")" + service.url("/health") + R"("},
                                 {"type": "redis", "name": "cache", "addr": ")" +
                                 closed + R"("}])");
  const std::string backlog = dir.path() + "/backlog";

  HttpTestServer receiver;
  AgentRun run = once(dir, testsupport::reportingEnvironment(receiver.url("/in"), {"SEND_BUFFER_DIR=" + backlog}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(receiver.connectionCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(backlog));
  ASSERT_TRUE(json::accept(run.out)) << run.out;
  EXPECT_TRUE(run.out.starts_with("{\"hostname\":\"e2e-host\",\"ip_address\":\"10.9.8.7\",")) << run.out;
  EXPECT_TRUE(run.out.ends_with("}")) << "the posted bytes, no line feed added";

  // The daemon's first report of the same set-up.
  testsupport::AgentProcess daemon(testsupport::reportingEnvironment(receiver.url("/in")), dir.path());
  ASSERT_TRUE(receiver.waitForRequests(1, 15s)) << daemon.err();
  daemon.stop();
  const json posted = json::parse(receiver.requests().front().body);
  const json printed = json::parse(run.out);
  EXPECT_EQ(shapeOf(printed), shapeOf(posted));
  EXPECT_EQ(printed.at("services").at(0).at("status"), "up");
  EXPECT_EQ(printed.at("services").at(1).at("status"), "down");
}

TEST(OnePass, LinesOtherThanTheReportGoToStandardError) {
  TempDir dir;
  dir.write("services.json", "[{");
  HttpTestServer receiver;
  AgentRun run = once(dir, {"PATH=/usr/bin:/bin", "MONITOR_SERVER_URL=" + receiver.url("/in")});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(json::accept(run.out)) << run.out;
  EXPECT_EQ(json::parse(run.out).at("services"), json::array());
  EXPECT_NE(run.err.find("services.json 로드 실패(./services.json): "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("MONITOR_API_KEY 미설정 — API 키 없이 전송합니다\n"), std::string::npos) << run.err;
  EXPECT_EQ(receiver.connectionCount(), 0u);
}

// Each lane has a client of its own: two slow services share one
// connection when checked one after another, and take two side by side.
TEST(OnePass, ChecksOnTheLanesOfCheckConcurrency) {
  for (const auto& [setting, connections] : {std::pair{"CHECK_CONCURRENCY=2", 2u}, {"CHECK_CONCURRENCY=1", 1u}}) {
    SCOPED_TRACE(setting);
    HttpTestServer service;
    service.respond({.status = 200, .pauseBeforeHeaders = 300ms});
    TempDir dir;
    dir.write("services.json", R"([{"type": "http", "name": "a", "url": ")" + service.url("/a") + R"("},
                                   {"type": "http", "name": "b", "url": ")" +
                                   service.url("/b") + R"("}])");
    AgentRun run = once(dir, testsupport::reportingEnvironment("http://127.0.0.1:9/in", {setting}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(service.requestCount(), 2u);
    EXPECT_EQ(service.connectionCount(), connections);
  }
}

}  // namespace
}  // namespace verdanth
