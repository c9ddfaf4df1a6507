// verdanth-agent --check: the set-up read as start-up reads it, every
// problem on a line of its own, status 78 when there is one; no connection,
// no directory made, no secret shown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/agent_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;
using testsupport::AgentRun;
using testsupport::HttpTestServer;
using testsupport::TempDir;

constexpr int kConfigError = 78;

// A set-up without problems, with `changes` set over it; the server URL
// names a host that must never be looked up.
std::vector<std::string> cleanEnvironment(const std::vector<std::string>& changes = {}) {
  std::vector<std::string> environment{"PATH=/usr/bin:/bin", "MONITOR_SERVER_URL=http://collector.invalid:8009/in",
                                       "MONITOR_API_KEY=k-1", "MONITOR_HOSTNAME=check-host"};
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('=') + 1);
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name); });
    environment.push_back(change);
  }
  return environment;
}

AgentRun check(const TempDir& dir, const std::vector<std::string>& environment) {
  return testsupport::runAgent({"--check"}, environment, dir.path(), 10s);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The lines after the banner's rule of hyphens that closes what would run.
std::vector<std::string> problemLines(const std::string& out) {
  std::vector<std::string> lines = linesOf(out);
  auto rule = std::find(lines.rbegin(), lines.rend(), std::string(60, '-'));
  if (rule == lines.rend()) return {};
  return {rule.base(), lines.end() - 1};
}

TEST(SetupCheck, ACleanSetUpShowsWhatWouldRunAndExitsZero) {
  TempDir dir;
  dir.write("services.json", R"([{"type": "http", "name": "api", "url": "http://127.0.0.1:9/health"},
                                 {"type": "redis", "name": "cache", "runtime": "docker", "container": "c1"},
                                 {"name": "untyped", "url": "http://127.0.0.1:9/"}])");
  dir.write(".env", "COLLECT_INTERVAL_SEC=30\n");
  const std::string backlog = dir.path() + "/state/backlog";
  AgentRun run = check(dir, cleanEnvironment({"SEND_BUFFER_DIR=" + backlog, "CHECK_CONCURRENCY=4"}));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("  호스트명            : check-host\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  IP / OS             : (기동 시 확인) / "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  수집 주기           : 30초\n"), std::string::npos) << run.out;  // from .env
  EXPECT_NE(run.out.find("     - http      api            [native] http://127.0.0.1:9/health\n"), std::string::npos);
  EXPECT_EQ(run.out.find("연결 확인"), std::string::npos) << "no probe";
  EXPECT_TRUE(problemLines(run.out).empty()) << run.out;
  EXPECT_TRUE(run.out.ends_with("설정 점검: 문제 없음\n")) << run.out;
  // Checked, not made: a running agent's directory is left as it is.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/state"));
}

TEST(SetupCheck, EachProblemIsOneLineAndStatus78) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;  // on top of the clean one
    std::string services;                  // services.json; empty: none
    std::string dotenv;                    // .env; empty: none
    std::string line;                      // the whole line, or its start up to an OS text
  };
  const std::string http = R"({"type": "http", "name": "api", "url": "http://127.0.0.1:9/"})";
  const Case cases[] = {
      {"interval not a number",
       {"COLLECT_INTERVAL_SEC=five"},
       "",
       "",
       "COLLECT_INTERVAL_SEC \"five\" 양의 정수 아님 — 기본값 5 적용"},
      {"interval too long",
       {"COLLECT_INTERVAL_SEC=9223372037"},
       "",
       "",
       "COLLECT_INTERVAL_SEC \"9223372037\" 최대 9223372036 초과 — 기본값 5 적용"},
      {"buffer bound zero", {"SEND_BUFFER_MAX=0"}, "", "", "SEND_BUFFER_MAX \"0\" 양의 정수 아님 — 기본값 120 적용"},
      {"concurrency with a unit",
       {"CHECK_CONCURRENCY=4x"},
       "",
       "",
       "CHECK_CONCURRENCY \"4x\" 양의 정수 아님 — 기본값 1 적용"},
      {"concurrency above the cap",
       {"CHECK_CONCURRENCY=65"},
       "",
       "",
       "CHECK_CONCURRENCY \"65\" 최대 64 초과 — 64 적용"},
      {"silent in capitals",
       {"MONITOR_SILENT=TRUE"},
       "",
       "",
       "MONITOR_SILENT \"TRUE\" 무시 — 정확히 \"true\"일 때만 로그를 끕니다"},
      {"key with a control character",
       {"MONITOR_API_KEY=k\x01y"},
       "",
       "",
       "MONITOR_API_KEY에 제어 문자 포함 — 헤더로 보낼 수 없어 모든 전송이 실패합니다"},
      {"unknown schedule",
       {"COLLECT_SCHEDULE=Splay"},
       "",
       "",
       "COLLECT_SCHEDULE \"Splay\" 알 수 없음 — delay로 동작합니다"},
      {"retry wait out of range",
       {"SEND_RETRY_MAX_SEC=9223372037"},
       "",
       "",
       "SEND_RETRY_MAX_SEC \"9223372037\" 최대 9223372036 초과 — 기본값 0 적용"},
      {"negative resend count",
       {"SEND_RESEND_PER_PASS=-1"},
       "",
       "",
       "SEND_RESEND_PER_PASS \"-1\" 양의 정수 아님 — 기본값 0 적용"},
      {"passing drop status",
       {"SEND_DROP_STATUS=503"},
       "",
       "",
       "SEND_DROP_STATUS 항목 \"503\" 무시 — 일시적인 실패라 보고를 버리지 않습니다"},
      {"proc root without stat",
       {"HOST_PROC=/no/such/proc"},
       "",
       "",
       "proc 루트 /no/such/proc에 stat 파일 없음 — 호스트 메트릭이 0으로 보고됩니다"},
      {"backlog below a file",
       {"SEND_BUFFER_DIR={dir}/file/backlog"},
       "",
       "",
       "전송 버퍼 디렉터리 {dir}/file/backlog 사용 불가 (mkdir {dir}/file/backlog: Not a directory) — 메모리에만 "
       "보관합니다"},
      {"backlog others may write",
       {"SEND_BUFFER_DIR={dir}/open"},
       "",
       "",
       "전송 버퍼 디렉터리 {dir}/open 사용 불가 ({dir}/open: writable by group or others (mode 0777)) — 메모리에만 "
       "보관합니다"},
      {"mistyped type word",
       {},
       R"([{"type": "htpp", "name": "api", "url": "http://127.0.0.1:9/"}])",
       "",
       "./services.json 항목 1 \"api\": type \"htpp\" 알 수 없음 — HTTP 엔드포인트로 검사합니다"},
      {"http without url",
       {},
       "[" + http + R"(, {"type": "http", "name": "web"}])",
       "",
       "./services.json 항목 2 \"web\": url 미설정 — 매 수집마다 down으로 보고됩니다"},
      {"nginx without either URL",
       {},
       R"([{"type": "nginx", "name": "web"}])",
       "",
       "./services.json 항목 1 \"web\": status_url 미설정 — 매 수집마다 down으로 보고됩니다"},
      {"database without db or dsn",
       {},
       R"([{"type": "mysql", "name": "db"}])",
       "",
       "./services.json 항목 1 \"db\": db(권장) 또는 dsn 미설정 — 매 수집마다 down으로 보고됩니다"},
      {"docker without container",
       {},
       R"([{"type": "redis", "name": "cache", "runtime": "docker"}])",
       "",
       "./services.json 항목 1 \"cache\": runtime \"docker\"에 container 미설정 — 컨테이너 통계 없이 검사합니다"},
      {"service list not JSON", {}, "[{", "", "services.json 로드 실패(./services.json): "},
      {"service list unreadable", {"SERVICES_CONFIG={dir}"}, "", "", "services.json 로드 실패({dir}): "},
      {"entry of the wrong type", {"SERVICES_CONFIG=listed.json"}, "", "", "services.json 로드 실패(listed.json): "},
      {".env malformed",
       {},
       "",
       "COLLECT_INTERVAL_SEC=30\nBROKEN\n",
       ".env 사용 불가 (line 2: unexpected end of line in variable name) — 파일의 설정을 하나도 적용하지 않습니다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto expand = [&](std::string text) {
      for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir.path());
      return text;
    };
    std::vector<std::string> changes;
    for (const std::string& entry : c.environment) changes.push_back(expand(entry));
    const std::vector<std::string> environment = cleanEnvironment(changes);
    if (!c.services.empty()) dir.write("services.json", c.services);
    if (!c.dotenv.empty()) dir.write(".env", c.dotenv);
    dir.write("file", "x");
    dir.write("listed.json", R"([{"type": "redis", "port": "6379"}])");
    ASSERT_EQ(::mkdir((dir.path() + "/open").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((dir.path() + "/open").c_str(), 0777), 0);

    AgentRun run = check(dir, environment);
    EXPECT_EQ(run.status, kConfigError);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> problems = problemLines(run.out);
    ASSERT_EQ(problems.size(), 1u) << run.out;
    EXPECT_TRUE(problems[0].starts_with(expand(c.line))) << problems[0];
    EXPECT_TRUE(run.out.ends_with("설정 점검: 문제 1건\n")) << run.out;
  }
}

TEST(SetupCheck, AnUnreadableDotenvIsAProblemAMissingOneIsNot) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir.path() + "/.env").c_str(), 0700), 0);
  AgentRun run = check(dir, cleanEnvironment());
  EXPECT_EQ(run.status, kConfigError);
  const std::vector<std::string> problems = problemLines(run.out);
  ASSERT_EQ(problems.size(), 1u) << run.out;
  EXPECT_TRUE(problems[0].starts_with(".env 사용 불가 (")) << problems[0];
}

TEST(SetupCheck, OpensNoConnectionToTheServer) {
  TempDir dir;
  HttpTestServer server;
  // Without MONITOR_IP start-up would find the address towards the server.
  std::vector<std::string> environment{"PATH=/usr/bin:/bin", "MONITOR_SERVER_URL=" + server.url("/in")};
  dir.write("services.json", R"([{"type": "nginx", "name": "web"}])");
  AgentRun run = check(dir, environment);
  EXPECT_EQ(run.status, kConfigError);
  EXPECT_EQ(server.connectionCount(), 0u);
  EXPECT_TRUE(server.requests().empty());
}

// Every place a secret can be given at once, with problems that quote
// entries and values around them: no part of a secret is shown.
TEST(SetupCheck, ShowsNoSecret) {
  TempDir dir;
  dir.write("services.json", R"([
    {"type": "htpp", "name": "api", "url": "http://u:Pw1x/Zq9y@127.0.0.1:9/h"},
    {"type": "nginx", "name": "web", "status_url": "http://u:Pw1x?Zq9y@127.0.0.1:9/s"},
    {"type": "redis", "name": "cache", "addr": "user:Pw1x@Zq9y@127.0.0.1:9", "password": "Pw1xZq9y",
     "runtime": "docker"},
    {"type": "postgres", "name": "pg", "db": {"user": "u", "password": "Pw1x Zq9y"}},
    {"type": "postgres", "name": "pg2", "dsn": "postgres://u:Pw1x%40Zq9y@127.0.0.1:9/db"},
    {"type": "mysql", "name": "my", "dsn": "u:Pw1xZq9y@tcp(127.0.0.1:9)/db"}
  ])");
  AgentRun run =
      check(dir, {"PATH=/usr/bin:/bin", "MONITOR_SERVER_URL=http://u:Pw1x/Zq9y@127.0.0.1:9/in",
                  "MONITOR_API_KEY=Pw1x\x01Zq9y", "HTTP_PROXY=http://u:Pw1xZq9y@127.0.0.1:9",
                  "https_proxy=http://u:Pw1x@Zq9y@127.0.0.1:9", "ALL_PROXY=socks5://u:Pw1xZq9y@127.0.0.1:9"});
  EXPECT_EQ(run.status, kConfigError);
  EXPECT_NE(run.out.find("type \"htpp\""), std::string::npos) << run.out;  // the entries were read
  for (const char* word : {"Pw1x", "Zq9y"}) {
    EXPECT_EQ(run.out.find(word), std::string::npos) << word << "\n" << run.out;
    EXPECT_EQ(run.err.find(word), std::string::npos) << word << "\n" << run.err;
  }
}

}  // namespace
}  // namespace verdanth
