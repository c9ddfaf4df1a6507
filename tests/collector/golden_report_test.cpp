// The whole report of the fixture host, byte for byte. The host is sampled
// twice, ten seconds apart on a fixed clock, with fixed statfs and sysinfo
// answers, so every figure is known. After an intended change of the wire
// form, regenerate with VERDANTH_UPDATE_GOLDEN=1 and review the diff.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "internal/collector/system.h"
#include "internal/payload/report_json.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/golden.h"
#include "tests/support/temp_dir.h"

namespace verdanth::collector {
namespace {

using namespace std::chrono_literals;

const std::string kFixtures = VERDANTH_FIXTURES;
const std::string kGolden = kFixtures + "/golden/report.json";

payload::SystemMetrics sampleFixtureHost() {
  testsupport::TempDir tree;
  const std::string& root = tree.path();
  testsupport::copyTree(kFixtures + "/proc", root);

  platform::SysCalls calls;
  calls.sysinfo = [] { return platform::Result<platform::SysInfo>(platform::SysInfo{86400, {}}); };
  calls.fsUsage = [](const char*) {
    return platform::Result<platform::FsUsage>(platform::fsUsageFrom(4096, 2621440, 1310720, 1179648));
  };
  platform::HostStats stats(root, calls);
  auto now = std::chrono::steady_clock::time_point(1000s);
  auto collector = NewSystem(stats, [&] { return now; });

  testsupport::copyTree(kFixtures + "/proc-variants/later", root);
  now += 10s;
  return collector.Collect();
}

payload::HostPayload fixtureReport() {
  payload::HostPayload report;
  report.Hostname = "web-01";
  report.IpAddress = "192.0.2.10";
  report.OsInfo = "Debian GNU/Linux 12 (bookworm)";
  report.CollectedAt = "2024-05-01T12:00:05Z";
  report.System = sampleFixtureHost();

  payload::ServicePayload web;
  web.Type = "http";
  web.Name = "shop-front";
  web.Runtime = "native";
  web.Status = "up";
  web.Metrics.set("status_code", std::int64_t{200});
  web.Metrics.set("latency_ms", std::int64_t{12});
  report.Services.push_back(web);

  payload::ServicePayload cache;
  cache.Type = "redis";
  cache.Name = "sessions";
  cache.Runtime = "docker";
  cache.Container = "redis-sessions";
  cache.Image = "redis:7";
  cache.Status = "down";
  cache.Metrics.set("error", "connection refused");
  report.Services.push_back(cache);
  return report;
}

TEST(GoldenReport, FixtureHost) {
  std::string out;
  auto written = payload::writeReport(fixtureReport(), out);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  out += '\n';

  testsupport::expectGolden(kGolden, out);
}

}  // namespace
}  // namespace verdanth::collector
