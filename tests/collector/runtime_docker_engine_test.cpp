// dockerStats against the real engine of tests/peers/engine-peer.sh: a
// running, a paused and a stopped container, and a name it does not know.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>

#include "internal/collector/numparse.h"
#include "internal/collector/runtime_docker.h"
#include "tests/support/engine_peer.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

using payload::MetricsMap;
using payload::MetricValue;

// Reduces a map to its key set so a test can pin exactly which metrics are present, while live
// values such as CPU and memory are checked separately. A missing or an extra key both fail the
// comparison.
std::set<std::string> keysOf(const MetricsMap& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map) keys.insert(key);
  return keys;
}

// The stored type must match T exactly: a signed 64-bit request for an unsigned value is a
// failure. That failure is non-fatal and T{} is returned, so the calling test goes on and can
// report further mismatches.
template <class T>
T valueOf(const MetricsMap& map, std::string_view key) {
  const MetricValue* value = map.find(key);
  if (value == nullptr || !std::holds_alternative<T>(value->get())) {
    ADD_FAILURE() << "no " << key << " of the expected type";
    return T{};
  }
  return std::get<T>(value->get());
}

class DockerEngineTest : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves only SetUp, but gtest then skips the test body, so ask() does not
  // run with an unset socket.
  void SetUp() override {
    auto peer = testsupport::EnginePeer::load();
    ASSERT_TRUE(peer) << peer.error();
    peer_ = *peer;
    checks_.context.engineSocket = peer_.socket;
  }

  ContainerStats ask(const std::string& name) { return dockerStats(name, checks_.context); }

  testsupport::EnginePeer peer_;
  testsupport::TestChecks checks_;
};

TEST_F(DockerEngineTest, RunningContainerWithAHealthCheckAndAMemoryLimit) {
  ContainerStats stats = ask(peer_.running);
  ASSERT_TRUE(stats.metrics);
  const MetricsMap& m = *stats.metrics;
  EXPECT_EQ(keysOf(m), (std::set<std::string>{"status", "restarts", "health", "cpu_pct", "mem_bytes", "mem_pct"}));
  EXPECT_EQ(valueOf<std::string>(m, "status"), "running");
  EXPECT_EQ(valueOf<std::int64_t>(m, "restarts"), 0);
  EXPECT_EQ(valueOf<std::string>(m, "health"), "healthy");
  // Without a previous sample from this engine, the average since start.
  double cpu = valueOf<double>(m, "cpu_pct");
  EXPECT_GE(cpu, 0.0);
  // The percentage counts one full CPU as 100, so the ceiling is 6400, enough for 64 busy CPUs.
  EXPECT_LE(cpu, 100.0 * 64);
  auto memory = valueOf<std::uint64_t>(m, "mem_bytes");
  EXPECT_GT(memory, 0u);
  EXPECT_LT(memory, peer_.memoryLimit);
  // Recomputed from the mem_bytes of the same answer, so exact equality holds however usage moves
  // between runs. For example, 757760 of 67108864 bytes is 1.129 %, reported as 1.1.
  EXPECT_EQ(valueOf<double>(m, "mem_pct"),
            roundF(static_cast<double>(memory) / static_cast<double>(peer_.memoryLimit) * 100, 1));
  EXPECT_EQ(stats.state, "running");
  EXPECT_EQ(stats.image, peer_.image);
}

TEST_F(DockerEngineTest, TheSameContainerByIdAndByItsListedName) {
  // Each form must resolve to the container that its plain name finds, including the leading slash
  // of the listed name.
  for (const std::string& name : {peer_.runningId, "/" + peer_.running}) {
    ContainerStats stats = ask(name);
    ASSERT_TRUE(stats.metrics) << name;
    EXPECT_EQ(valueOf<std::string>(*stats.metrics, "health"), "healthy") << name;
    EXPECT_EQ(stats.state, "running") << name;
    EXPECT_EQ(stats.image, peer_.image) << name;
  }
}

TEST_F(DockerEngineTest, PausedContainerStillReportsItsUsage) {
  ContainerStats stats = ask(peer_.paused);
  ASSERT_TRUE(stats.metrics);
  // No health check here, and no limit other than the host's memory.
  EXPECT_EQ(keysOf(*stats.metrics), (std::set<std::string>{"status", "restarts", "cpu_pct", "mem_bytes", "mem_pct"}));
  EXPECT_EQ(valueOf<std::string>(*stats.metrics, "status"), "paused");
  EXPECT_EQ(stats.state, "paused");
  EXPECT_EQ(stats.image, peer_.image);
}

TEST_F(DockerEngineTest, StoppedContainerHasNoUsage) {
  ContainerStats stats = ask(peer_.stopped);
  ASSERT_TRUE(stats.metrics);
  // Comparing the whole map also proves that no CPU or memory key slipped in.
  MetricsMap want;
  want.set("status", "exited");
  want.set("restarts", peer_.stoppedRestarts);
  want.set("health", "starting");  // its check never ran
  EXPECT_EQ(*stats.metrics, want);
  EXPECT_EQ(stats.state, "exited");
  EXPECT_EQ(stats.image, peer_.image);
}

TEST_F(DockerEngineTest, UnknownNameGivesAnEmptyState) {
  // The last two names hold slashes and dot segments. They must end up as unknown containers, with
  // a present map and an empty status, rather than reach another engine endpoint.
  for (const std::string name : {"verdanth-no-such-container", "../../version", "a/../b"}) {
    ContainerStats stats = ask(name);
    ASSERT_TRUE(stats.metrics) << name;
    MetricsMap want;
    want.set("status", "");
    want.set("restarts", std::int64_t{0});
    EXPECT_EQ(*stats.metrics, want) << name;
    EXPECT_EQ(stats.state, "") << name;
    EXPECT_EQ(stats.image, "") << name;
  }
}

}  // namespace
}  // namespace verdanth::collector
