// The built agent's first report of the fixture host, byte for byte. The
// proc and etc roots are the fixture trees; what the fixtures cannot fix
// (the time, the kernel release, the root file system, the uptime, a
// latency) is blanked before the comparison. After an intended change of the
// wire form, regenerate with VERDANTH_UPDATE_GOLDEN=1 and review the diff.
//
// The in-process golden test beside the collector keeps what this one
// cannot: rates and CPU over a known interval, and fixed disk figures.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/support/agent_process.h"
#include "tests/support/golden.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;

const std::string kFixtures = VERDANTH_FIXTURES;
const std::string kGolden = kFixtures + "/golden/agent-report.json";

// The report with every value that depends on the machine or the moment
// replaced by a fixed one.
std::string blankVolatile(std::string body) {
  utsname host{};
  ::uname(&host);
  const std::pair<const char*, const char*> rules[] = {
      {R"re("collected_at":"[^"]*")re", R"re("collected_at":"<time>")re"},
      {R"re("(disk_usage|disk_total|disk_used|uptime_sec|latency_ms)":[-0-9.e+]+)re", R"re("$1":0)re"},
  };
  for (const auto& [pattern, replacement] : rules) body = std::regex_replace(body, std::regex(pattern), replacement);
  std::string kernel = std::string("(") + host.release + ")";
  if (auto at = body.find(kernel); at != std::string::npos) body.replace(at, kernel.size(), "(<kernel>)");
  return body + "\n";
}

TEST(AgentGoldenReport, FirstReportOfTheFixtureHost) {
  testsupport::HttpTestServer receiver;
  testsupport::TempDir dir;
  std::ofstream(dir.path() + "/services.json") << R"([
  {"type": "http", "name": "shop-front", "url": ")"
                                               << receiver.url("/ok") << R"("},
  {"type": "nginx", "name": "edge", "runtime": "docker"},
  {"type": "postgres", "name": "orders"}
])";
  testsupport::AgentProcess agent(
      {
          "PATH=/usr/bin:/bin",
          "MONITOR_SERVER_URL=" + receiver.url("/api/v1/host/metrics"),
          "MONITOR_API_KEY=golden-key",
          "MONITOR_HOSTNAME=web-01",
          "MONITOR_IP=192.0.2.10",
          "COLLECT_INTERVAL_SEC=1",
          "HOST_PROC=" + kFixtures + "/proc",
          "HOST_ETC=" + kFixtures + "/etc/debian",
      },
      dir.path());
  agent.readStderrLines(1, 15s);
  agent.stop();

  std::string report;
  for (const auto& request : receiver.requests()) {
    if (request.method == "POST") {
      report = request.body;
      break;
    }
  }
  ASSERT_FALSE(report.empty()) << agent.out() << agent.err();
  std::string got = blankVolatile(report);

  testsupport::expectGolden(kGolden, got);
}

}  // namespace
}  // namespace verdanth
