// The "docker" runtime in CollectService: what the container adds to a
// service entry, against a scripted engine.
#include <gtest/gtest.h>

#include <string>

#include "internal/collector/services.h"
#include "tests/support/fake_engine.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

using testsupport::FakeEngine;
using testsupport::HttpTestServer;
using testsupport::ScriptedResponse;

std::string inspect(const std::string& status, bool running) {
  return R"({"State":{"Status":")" + status + R"(","Running":)" + (running ? "true" : "false") +
         R"(},"Config":{"Image":"localhost/app:2"},"RestartCount":0})";
}

class CollectServiceDockerTest : public ::testing::Test {
 protected:
  CollectServiceDockerTest() {
    checks_.context.engineSocket = engine_.socket();
    service_.Type = "http";
    service_.Name = "api";
    service_.Runtime = "docker";
    service_.Container = "app";
  }

  // The service checked against an endpoint that answers `code` (0: no URL,
  // so the check is "down" before any traffic).
  payload::ServicePayload collect(int code) {
    service_.URL = code == 0 ? "" : site_.url("/health");
    site_.respond({.status = code});
    return CollectService(bindService(service_), checks_.context);
  }

  FakeEngine engine_;
  HttpTestServer site_;
  testsupport::TestChecks checks_;
  config::ServiceConfig service_;
};

TEST_F(CollectServiceDockerTest, TheContainerStateAndTheCheckStatus) {
  struct Case {
    const char* name;
    ScriptedResponse inspect;
    int code;
    const char* status;
    const char* image;
    const char* containerStatus;  // null: no "container" entry
  };
  const Case cases[] = {
      {"stopped container, check up", {.body = inspect("exited", false)}, 200, "exited", "localhost/app:2", "exited"},
      {"paused container, check up", {.body = inspect("paused", true)}, 200, "paused", "localhost/app:2", "paused"},
      {"running container, check down", {.body = inspect("running", true)}, 0, "down", "localhost/app:2", "running"},
      {"running container, check degraded",
       {.body = inspect("running", true)},
       503,
       "degraded",
       "localhost/app:2",
       "running"},
      {"unknown name", {.status = 404, .body = testsupport::kNoSuchContainer}, 200, "up", "", ""},
      {"engine answers garbage", {.status = 500, .body = "oops"}, 200, "up", "", nullptr},
  };
  for (const Case& c : cases) {
    engine_.serve(c.inspect, {.body = R"({"memory_stats":{"usage":1,"limit":4}})"});
    payload::ServicePayload entry = collect(c.code);
    EXPECT_EQ(entry.Status, c.status) << c.name;
    EXPECT_EQ(entry.Image, c.image) << c.name;
    EXPECT_EQ(entry.Container, "app") << c.name;
    const payload::MetricValue* container = entry.Metrics.find("container");
    if (c.containerStatus == nullptr) {
      EXPECT_EQ(container, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(container, nullptr) << c.name;
    const auto& map = std::get<payload::MetricsMap>(container->get());
    EXPECT_EQ(*map.find("status"), payload::MetricValue(c.containerStatus)) << c.name;
    // The check's own keys stay beside it.
    EXPECT_NE(entry.Metrics.find(c.code == 0 ? "error" : "status_code"), nullptr) << c.name;
  }
}

TEST_F(CollectServiceDockerTest, NoEngineLeavesTheCheckResult) {
  checks_.context.engineSocket = engine_.socket() + ".absent";
  payload::ServicePayload entry = collect(200);
  EXPECT_EQ(entry.Status, "up");
  EXPECT_EQ(entry.Image, "");
  EXPECT_EQ(entry.Metrics.find("container"), nullptr);
}

TEST_F(CollectServiceDockerTest, OnlyTheExactRuntimeWithAContainerAsksTheEngine) {
  engine_.serve({.body = inspect("exited", false)}, {});
  struct Case {
    const char* runtime;
    const char* container;
  };
  for (const Case& c : {Case{"docker", ""}, Case{"Docker", "app"}, Case{"docker ", "app"}, Case{"native", "app"},
                        Case{"podman", "app"}}) {
    service_.Runtime = c.runtime;
    service_.Container = c.container;
    payload::ServicePayload entry = collect(200);
    EXPECT_EQ(entry.Status, "up") << c.runtime;
    EXPECT_EQ(entry.Image, "") << c.runtime;
    EXPECT_EQ(entry.Container, c.container) << c.runtime;
    EXPECT_EQ(entry.Metrics.find("container"), nullptr) << c.runtime;
  }
  EXPECT_EQ(engine_.server().requestCount(), 0u);
}

}  // namespace
}  // namespace verdanth::collector
