// The built agent with COLLECT_SCHEDULE: a fixed period behind a slow
// check, and hosts started together spread over the interval, each keeping
// its place across a restart. The bounds are wide: only the shape counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cmd/agent/schedule.h"
#include "tests/support/agent_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::HttpTestServer;
using testsupport::TempDir;

// When each host's reports arrived, by host name, on both clocks.
class ArrivalLog {
 public:
  explicit ArrivalLog(HttpTestServer& receiver) {
    receiver.handle([this](const testsupport::RecordedRequest& request) {
      const std::string host = nlohmann::json::parse(request.body).at("hostname").get<std::string>();
      std::lock_guard lock(mutex_);
      steady_[host].push_back(steady_clock::now());
      wall_[host].push_back(system_clock::now());
      return testsupport::ScriptedResponse{};
    });
  }

  std::vector<steady_clock::time_point> steady(const std::string& host) const {
    std::lock_guard lock(mutex_);
    auto found = steady_.find(host);
    return found == steady_.end() ? std::vector<steady_clock::time_point>{} : found->second;
  }
  std::vector<system_clock::time_point> wall(const std::string& host) const {
    std::lock_guard lock(mutex_);
    auto found = wall_.find(host);
    return found == wall_.end() ? std::vector<system_clock::time_point>{} : found->second;
  }

  // Waits until every host named has `count` arrivals; false when the limit
  // ran out.
  bool waitFor(const std::vector<std::string>& hosts, std::size_t count, milliseconds limit) const {
    const auto until = steady_clock::now() + limit;
    auto done = [&] {
      return std::ranges::all_of(hosts, [&](const std::string& host) { return steady(host).size() >= count; });
    };
    while (!done()) {
      if (steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<steady_clock::time_point>> steady_;
  std::map<std::string, std::vector<system_clock::time_point>> wall_;
};

// The reporting environment with these settings in place of its own.
std::vector<std::string> environmentFor(const HttpTestServer& receiver, const std::vector<std::string>& settings) {
  std::vector<std::string> environment = testsupport::reportingEnvironment(receiver.url("/api/v1/host/metrics"));
  for (const std::string& setting : settings) {
    const std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name); });
    environment.push_back(setting);
  }
  return environment;
}

// How far `later` stands behind `earlier` on a circle of one interval, in
// (-interval/2, interval/2].
milliseconds aroundTheInterval(milliseconds later, milliseconds earlier, seconds interval) {
  milliseconds apart = (later - earlier) % interval;
  if (apart > interval / 2) apart -= interval;
  if (apart <= -interval / 2) apart += interval;
  return apart;
}

milliseconds phaseOf(system_clock::time_point at, seconds interval) {
  return duration_cast<milliseconds>(at.time_since_epoch() % interval);
}

// Every pass waits 1.5 s for one HTTP check. Delay sleeps 3 s after it, so
// reports come every 4.5 s; rate keeps them 3 s apart.
TEST(AgentSchedule, RateKeepsThePeriodBehindASlowCheck) {
  HttpTestServer slow;
  slow.respond({.pauseBeforeHeaders = 1500ms});
  TempDir dir;
  dir.write("services.json", R"([{"type": "http", "name": "slow", "url": ")" + slow.url("/") + R"("}])");
  HttpTestServer receiver;
  ArrivalLog arrivals(receiver);
  AgentProcess delay(environmentFor(receiver, {"COLLECT_INTERVAL_SEC=3", "MONITOR_HOSTNAME=delay"}), dir.path());
  AgentProcess rate(
      environmentFor(receiver, {"COLLECT_INTERVAL_SEC=3", "MONITOR_HOSTNAME=rate", "COLLECT_SCHEDULE=rate"}),
      dir.path());

  ASSERT_TRUE(arrivals.waitFor({"delay", "rate"}, 4, 40s)) << delay.err() << rate.err();
  auto meanPeriod = [&](const std::string& host) {
    const auto times = arrivals.steady(host);
    return duration_cast<milliseconds>(times[3] - times[0]) / 3;
  };
  EXPECT_GE(meanPeriod("delay"), 4200ms);
  EXPECT_GE(meanPeriod("rate"), 2700ms);
  EXPECT_LE(meanPeriod("rate"), 3600ms);
}

// Ten hosts started at once: each report comes at its host's phase of the
// wall clock, so they do not arrive together, and a restarted host comes
// back at the same phase.
TEST(AgentSchedule, SplaySpreadsHostsStartedTogetherAndARestartKeepsThePhase) {
  const seconds interval = 6s;
  HttpTestServer receiver;
  ArrivalLog arrivals(receiver);
  TempDir dir;
  std::vector<std::string> hosts;
  std::vector<std::unique_ptr<AgentProcess>> agents;
  for (int i = 1; i <= 10; ++i) {
    hosts.push_back("splay-" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    agents.push_back(std::make_unique<AgentProcess>(
        environmentFor(receiver,
                       {"COLLECT_INTERVAL_SEC=6", "COLLECT_SCHEDULE=splay", "MONITOR_HOSTNAME=" + hosts.back()}),
        dir.path()));
  }
  ASSERT_TRUE(arrivals.waitFor(hosts, 1, 20s));

  std::vector<milliseconds> phases;
  for (const std::string& host : hosts) {
    const milliseconds phase = phaseOf(arrivals.wall(host).front(), interval);
    const milliseconds late = aroundTheInterval(phase, agent::splayPhase(host, interval), interval);
    EXPECT_GE(late, -100ms) << host;
    EXPECT_LE(late, 1000ms) << host << ": the pass and the delivery take a little";
    phases.push_back(phase);
  }
  // Started together, the plain schedule brings all ten within a few
  // milliseconds; spread, no gap between neighbours spans half the interval.
  std::ranges::sort(phases);
  milliseconds widestGap = phases.front() + interval - phases.back();
  for (std::size_t i = 1; i < phases.size(); ++i) widestGap = std::max(widestGap, phases[i] - phases[i - 1]);
  EXPECT_LT(widestGap, interval / 2);

  const milliseconds before = phaseOf(arrivals.wall(hosts[0]).front(), interval);
  agents[0].reset();
  const std::size_t seen = arrivals.wall(hosts[0]).size();
  AgentProcess restarted(
      environmentFor(receiver, {"COLLECT_INTERVAL_SEC=6", "COLLECT_SCHEDULE=splay", "MONITOR_HOSTNAME=" + hosts[0]}),
      dir.path());
  ASSERT_TRUE(arrivals.waitFor({hosts[0]}, seen + 1, 20s)) << restarted.err();
  const milliseconds after = phaseOf(arrivals.wall(hosts[0]).back(), interval);
  EXPECT_LE(abs(aroundTheInterval(after, before, interval)), 1000ms);
}

}  // namespace
}  // namespace verdanth
