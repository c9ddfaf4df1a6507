// The built agent maps a database client library only once a service of its
// kind is checked, so that a host without one pays nothing for it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/agent_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;

std::string mapsOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(AgentClientLibraries, MappedOnlyOnceAServiceOfTheirKindIsChecked) {
  // Nothing listens there: a check fails fast, after loading its client.
  const std::string closed = std::to_string(testsupport::unusedLoopbackPort());
  struct Case {
    std::string services;
    bool libpq;
    bool connector;
  };
  const Case cases[] = {
      {"[]", false, false},
      {R"([{"type": "http", "name": "web", "url": "http://127.0.0.1:)" + closed + R"(/"},
          {"type": "redis", "name": "cache", "addr": "127.0.0.1:)" +
           closed + R"("},
          {"type": "postgres", "name": "unnamed"}, {"type": "mysql", "name": "unnamed"}])",
       false, false},
      {R"([{"type": "postgres", "name": "orders", "dsn": "host=127.0.0.1 port=)" + closed + R"("}])", true, false},
      {R"([{"type": "mysql", "name": "legacy", "dsn": "monitor:pw@tcp(127.0.0.1:)" + closed + R"()/"}])", false, true},
  };
  for (const Case& c : cases) {
    testsupport::HttpTestServer receiver;
    testsupport::TempDir dir;
    dir.write("services.json", c.services);
    testsupport::AgentProcess agent(testsupport::reportingEnvironment(receiver.url("/api/v1/host/metrics")),
                                    dir.path());
    // The first pass's log line: every check of the list has run.
    agent.readStderrLines(1, 20s);
    std::string maps = mapsOf(agent.pid());
    agent.stop();
    ASSERT_NE(maps.find("verdanth-agent"), std::string::npos) << c.services;
    EXPECT_EQ(maps.find("/libpq.so") != std::string::npos, c.libpq) << c.services;
    EXPECT_EQ(maps.find("/libmariadb.so") != std::string::npos, c.connector) << c.services;
    EXPECT_EQ(receiver.requests().size(), 1u) << c.services << agent.err();
  }
}

}  // namespace
}  // namespace verdanth
