// Runs the built agent with a controlled environment, a .env file in its
// working directory and a service list, and reads what it prints.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "tests/support/agent_process.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::LoopbackListener;
using testsupport::TempDir;

const std::string kRule = std::string(60, '=') + "\n";

std::string kernelRelease() {
  utsname names{};
  ::uname(&names);
  return names.release;
}

std::vector<std::string> baseEnvironment(const std::string& serverURL) {
  return {
      "PATH=/usr/bin:/bin",     "MONITOR_SERVER_URL=" + serverURL,
      "MONITOR_IP=10.9.8.7",    "HOST_ETC=" + std::string(VERDANTH_FIXTURES) + "/etc/debian",
      "DB_PASSWORD=top-secret", "TZ=UTC",
  };
}

const char* kServices = R"([
  {"type": "nginx", "name": "웹서버", "status_url": "http://127.0.0.1:8080/nginx_status"},
  {"type": "postgres", "name": "orders", "runtime": "docker", "container": "pg",
   "db": {"host": "db.local", "user": "app", "password": "${DB_PASSWORD}", "dbname": "orders"}},
  {"type": "redis", "name": "cache", "addr": "redis://:${DB_PASSWORD}@127.0.0.1:6379/0"}
])";

TEST(AgentStartup, PrintsTheBannerAndProbeByteForByte) {
  LoopbackListener server;
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  TempDir dir;
  dir.write(".env",
            "# settings for this host\n"
            "export COLLECT_INTERVAL_SEC=7\n"
            "MONITOR_HOSTNAME: \"e2e-host\"   # quoted\n"
            "MONITOR_IP=1.1.1.1\n"  // the environment wins over the file
            "MONITOR_API_KEY=key-from-dotenv\n");
  dir.write("services.json", kServices);

  AgentProcess agent(baseEnvironment("http://" + host + "/api/v1/host/metrics"), dir.path());
  std::string out = agent.readStdoutUntil(kRule, 2, 10s);
  agent.stop();

  const std::string want = kRule + " Verdanth Unified Host Agent\n" + std::string(60, '-') + "\n" +
                           "  호스트명            : e2e-host\n"
                           "  IP / OS             : 10.9.8.7 / linux 12.11 (" +
                           kernelRelease() +
                           ")\n"
                           "  수집 서버 (Target)  : http://" +
                           host +
                           "/api/v1/host/metrics\n"
                           "  수집 주기           : 7초\n"
                           "  설정된 서비스       : 3개\n"
                           "     - nginx     웹서버            [native] http://127.0.0.1:8080/nginx_status\n"
                           "     - postgres  orders         [docker] db.local:5432/orders\n"
                           "     - redis     cache          [native] redis://:***@127.0.0.1:6379/0\n"
                           "  수집 서버 연결 확인 : ✓ 연결 성공 (" +
                           host + ")\n" + kRule;
  EXPECT_EQ(agent.out(), want);
  EXPECT_EQ(agent.err().find("key-from-dotenv"), std::string::npos);
  EXPECT_EQ(agent.err().find("MONITOR_API_KEY"), std::string::npos) << agent.err();
}

TEST(AgentStartup, WarnsOnceWithoutAnApiKeyAndReportsABrokenServiceList) {
  std::string address = "127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort());
  TempDir dir;
  dir.write("services.json", "[{\"type\": \"http\", \"port\": \"8080\"}]");
  auto environment = baseEnvironment("http://" + address + "/x");
  environment.push_back("MONITOR_SILENT=true");  // silences the cycle, not start-up
  AgentProcess agent(environment, dir.path());
  agent.readStdoutUntil(kRule, 2, 10s);
  agent.readStderrLines(1, 5s);
  agent.stop();

  EXPECT_TRUE(agent.out().starts_with("services.json 로드 실패(./services.json): ")) << agent.out();
  EXPECT_NE(agent.out().find(" — 서비스 없이 시스템 메트릭만 수집합니다.\n" + kRule), std::string::npos);
  EXPECT_NE(agent.out().find("  설정된 서비스       : 0개\n"), std::string::npos);
  EXPECT_NE(agent.out().find("✗ 연결 실패 (connect to " + address +
                             ": Connection refused) — 기동 후 자동 재시도합니다\n" + kRule),
            std::string::npos)
      << agent.out();

  // "YYYY/MM/DD HH:MM:SS " then the warning, on standard error only.
  const std::string warning = "MONITOR_API_KEY 미설정 — API 키 없이 전송합니다\n";
  ASSERT_EQ(agent.err().size(), 20 + warning.size()) << agent.err();
  EXPECT_EQ(agent.err().substr(20), warning);
  EXPECT_EQ(agent.err()[4], '/');
  EXPECT_EQ(agent.err()[13], ':');
}

// A key with a control character cannot go out as a header value: one line
// says so at start-up, at priority error, without the key; a tab may stand
// in a header value.
TEST(AgentStartup, SaysOnceThatAnApiKeyWithAControlCharacterCannotBeSent) {
  const std::string warning = "MONITOR_API_KEY에 제어 문자 포함 — 헤더로 보낼 수 없어 모든 전송이 실패합니다\n";
  struct Case {
    std::string key;
    bool warns;
  };
  for (const Case& c : {Case{"K3y\rTail", true}, Case{"K3y\nTail", true}, Case{"K3y\x01Tail", true},
                        Case{"K3y\x7fTail", true}, Case{"K3y\tTail", false}}) {
    SCOPED_TRACE(testing::PrintToString(c.key));
    TempDir dir;
    auto environment = baseEnvironment("http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/x");
    environment.push_back("MONITOR_API_KEY=" + c.key);
    environment.push_back("COLLECT_INTERVAL_SEC=1");
    AgentProcess agent(environment, dir.path(), {}, /*stderrIsJournal=*/true);
    agent.readStderrLines(c.warns ? 3 : 2, 10s);
    agent.stop();

    const std::string& lines = agent.err();
    const std::size_t at = lines.find(warning);
    if (c.warns) {
      ASSERT_EQ(at, 23u) << lines;
      EXPECT_EQ(lines.substr(0, 3), "<3>");
      EXPECT_EQ(lines.find(warning, at + 1), std::string::npos) << lines;
    } else {
      EXPECT_EQ(at, std::string::npos) << lines;
    }
    EXPECT_EQ((agent.out() + lines).find("Tail"), std::string::npos) << lines;
  }
}

TEST(AgentStartup, UnderTheJournalWarningsCarryTheirPriority) {
  std::string address = "127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort());
  TempDir dir;
  auto environment = baseEnvironment("http://" + address + "/x");
  environment.push_back("COLLECT_INTERVAL_SEC=1");
  AgentProcess agent(environment, dir.path(), {}, /*stderrIsJournal=*/true);
  agent.readStderrLines(2, 10s);
  agent.stop();

  // "<4>" then "YYYY/MM/DD HH:MM:SS " then the line: journald keeps the
  // priority and strips the prefix.
  const std::string warning = "MONITOR_API_KEY 미설정 — API 키 없이 전송합니다\n";
  const std::string failure = "전송 실패 (1건 보관, 복구 시 재전송): ";
  const auto lines = agent.err();
  ASSERT_GT(lines.size(), 23 + warning.size()) << lines;
  EXPECT_EQ(lines.substr(0, 3), "<4>");
  EXPECT_EQ(lines.substr(23, warning.size()), warning);
  const std::string second = lines.substr(23 + warning.size());
  EXPECT_EQ(second.substr(0, 3), "<4>") << second;
  EXPECT_EQ(second.substr(23, failure.size()), failure) << second;
}

}  // namespace
}  // namespace verdanth
