// The built agent with services in containers of the real engine
// (tests/peers/engine-peer.sh): what its first report says about each.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/agent_process.h"
#include "tests/support/engine_peer.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::AgentProcess;
using testsupport::HttpTestServer;
using testsupport::TempDir;

// Runs the agent once against five services that share one healthy URL and differ only in their
// container, so differing service statuses come from container state. The test loads the engine
// peer and builds the service entries, and firstReportServices writes them to services.json, runs
// the agent on the engine's socket and returns the first posted report keyed by service name. The
// agent must be stopped before the receiver's requests are read. This rule, 60 equals signs and a
// line feed, is the text awaited on the agent's standard output.
const std::string kRule = std::string(60, '=') + "\n";

json service(const std::string& name, const std::string& url, const std::string& container) {
  json entry = {{"type", "http"}, {"name", name}, {"url", url}, {"runtime", "docker"}};
  if (!container.empty()) entry["container"] = container;
  return entry;
}

// The service entries of the first report, by name.
json firstReportServices(const testsupport::EnginePeer& engine, const json& services) {
  HttpTestServer receiver;
  TempDir dir;
  dir.write("services.json", services.dump());
  AgentProcess agent(
      testsupport::reportingEnvironment(receiver.url("/api/v1/host/metrics"), {"DOCKER_SOCK=" + engine.socket}),
      dir.path());
  agent.readStdoutUntil(kRule, 2, 10s);
  agent.readStderrLines(1, 20s);
  agent.stop();
  if (receiver.requestCount() == 0) {
    ADD_FAILURE() << "no report; agent said:\n" << agent.out() << agent.err();
    // ADD_FAILURE does not end the function, so an empty object goes back and the caller's size
    // assertion stops the test.
    return json::object();
  }
  json report = json::parse(receiver.requests()[0].body);
  json byName = json::object();
  // A repeated name would overwrite the earlier entry, so the caller's count of five catches
  // duplicates as well as missing services.
  for (const json& entry : report["services"]) byName[entry["name"].get<std::string>()] = entry;
  return byName;
}

TEST(AgentDocker, EachContainerStateInTheReport) {
  auto engine = testsupport::EnginePeer::load();
  ASSERT_TRUE(engine) << engine.error();
  HttpTestServer site;  // every check is "up"
  std::string url = site.url("/health");
  json services =
      json::array({service("running", url, engine->running), service("paused", url, engine->paused),
                   service("stopped", url, engine->stopped), service("unknown", url, "verdanth-no-such-container"),
                   service("no-container", url, "")});
  json got = firstReportServices(*engine, services);
  ASSERT_EQ(got.size(), 5u) << got.dump(2);

  const json& running = got["running"];
  EXPECT_EQ(running["status"], "up");
  EXPECT_EQ(running["container"], engine->running);
  EXPECT_EQ(running["image"], engine->image);
  EXPECT_EQ(running["metrics"]["status_code"], 200);
  const json& inRunning = running["metrics"]["container"];
  EXPECT_EQ(inRunning["status"], "running");
  EXPECT_EQ(inRunning["restarts"], 0);
  EXPECT_EQ(inRunning["health"], "healthy");
  EXPECT_TRUE(inRunning["cpu_pct"].is_number());
  // The parser marks only non-negative integers as unsigned, so a negative or fractional byte
  // count fails here.
  EXPECT_TRUE(inRunning["mem_bytes"].is_number_unsigned());
  EXPECT_TRUE(inRunning["mem_pct"].is_number());

  const json& paused = got["paused"];
  // The container's state replaces the "up" that the answering URL would give.
  EXPECT_EQ(paused["status"], "paused");
  EXPECT_EQ(paused["image"], engine->image);
  EXPECT_EQ(paused["metrics"]["container"]["status"], "paused");
  EXPECT_TRUE(paused["metrics"]["container"].contains("mem_bytes"));
  EXPECT_FALSE(paused["metrics"]["container"].contains("health"));

  const json& stopped = got["stopped"];
  EXPECT_EQ(stopped["status"], "exited");
  EXPECT_EQ(stopped["image"], engine->image);
  // Comparing the whole object also proves that a stopped container carries no CPU or memory
  // figures.
  EXPECT_EQ(stopped["metrics"]["container"],
            json({{"health", "starting"}, {"restarts", engine->stoppedRestarts}, {"status", "exited"}}));
  // The HTTP check still ran and got its 200, although the service is reported as exited.
  EXPECT_EQ(stopped["metrics"]["status_code"], 200);

  const json& unknown = got["unknown"];
  // A container the engine does not know leaves the check's own status in place.
  EXPECT_EQ(unknown["status"], "up");
  EXPECT_FALSE(unknown.contains("image"));
  EXPECT_EQ(unknown["metrics"]["container"], json({{"restarts", 0}, {"status", ""}}));

  const json& noContainer = got["no-container"];
  EXPECT_EQ(noContainer["status"], "up");
  EXPECT_FALSE(noContainer.contains("container"));
  EXPECT_FALSE(noContainer.contains("image"));
  EXPECT_FALSE(noContainer["metrics"].contains("container"));
}

}  // namespace
}  // namespace verdanth
