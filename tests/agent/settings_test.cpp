#include "cmd/agent/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "internal/platform/net/net.h"
#include "tests/support/scoped_env.h"

namespace verdanth::agent {
namespace {

TEST(ReadIntervalSec, FallsBackToFiveOnEveryBadValue) {
  struct Case {
    const char* value;
    std::int64_t want;
  };
  const Case cases[] = {
      {"0", 5},          {"-3", 5},
      {"abc", 5},        {"10s", 5},
      {" 10", 5},        {"+10", 10},
      {"", 5},           {"9223372036", 9223372036},  // the longest interval whose nanoseconds still fit
      {"9223372037", 5},
  };
  testsupport::ScopedEnv env;
  for (const auto& c : cases) {
    env.set("COLLECT_INTERVAL_SEC", c.value);
    std::vector<std::string> refused;
    EXPECT_EQ(readIntervalSec(refused), c.want) << c.value;
    // Each fallback from a value that was set is recorded for the check.
    EXPECT_EQ(refused.size(), c.want == 5 && std::string_view(c.value) != "" ? 1u : 0u) << c.value;
  }
  env.unset("COLLECT_INTERVAL_SEC");
  std::vector<std::string> refused;
  EXPECT_EQ(readIntervalSec(refused), 5);
  EXPECT_TRUE(refused.empty());
}

TEST(ReadCount, RecordsEachRefusalWithTheValueInUse) {
  struct Case {
    const char* value;
    std::int64_t fallback;
    std::int64_t max;
    std::int64_t want;
    std::string line;  // empty: nothing recorded
  };
  const Case cases[] = {
      {"five", 5, 100, 5, "VERDANTH_TEST_COUNT \"five\" 양의 정수 아님 — 기본값 5 적용"},
      {"-3", 0, 100, 0, "VERDANTH_TEST_COUNT \"-3\" 양의 정수 아님 — 기본값 0 적용"},
      {"101", 5, 100, 5, "VERDANTH_TEST_COUNT \"101\" 최대 100 초과 — 기본값 5 적용"},
      {"0", 0, 100, 0, ""},  // spells what the setting means unset
      {"0", 5, 100, 5, "VERDANTH_TEST_COUNT \"0\" 양의 정수 아님 — 기본값 5 적용"},
      {"+100", 5, 100, 100, ""},
  };
  testsupport::ScopedEnv env;
  for (const Case& c : cases) {
    env.set("VERDANTH_TEST_COUNT", c.value);
    std::vector<std::string> refused;
    EXPECT_EQ(readCount("VERDANTH_TEST_COUNT", c.fallback, refused, c.max), c.want) << c.value;
    EXPECT_EQ(refused, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}) << c.value;
  }
}

// Every variable the agent reads at start-up, set, empty and unset. An
// empty value counts as unset.
TEST(LoadSettings, ReadsEveryVariableOnceAtStartUp) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;  // everything else unset
    Settings want;
  };
  auto defaults = [] {
    Settings s;
    s.serverURL = std::string(kDefaultServerURL);
    s.procRoot = "/proc";
    s.etcRoot = "/etc";
    s.engineSocket = "/var/run/docker.sock";
    return s;
  };
  auto with = [&](auto change) {
    Settings s = defaults();
    change(s);
    return s;
  };
  const Case cases[] = {
      {"nothing set", {}, defaults()},
      {"all empty",
       {{"MONITOR_SERVER_URL", ""},
        {"MONITOR_API_KEY", ""},
        {"HOST_PROC", ""},
        {"HOST_ETC", ""},
        {"DOCKER_SOCK", ""},
        {"SEND_BUFFER_MAX", ""},
        {"CHECK_CONCURRENCY", ""},
        {"SEND_BUFFER_DIR", ""},
        {"MONITOR_SILENT", ""},
        {"USER", ""}},
       defaults()},
      {"all set",
       {{"MONITOR_SERVER_URL", "http://collector.invalid/in"},
        {"MONITOR_API_KEY", "k-1"},
        {"HOST_PROC", "/host/proc"},
        {"HOST_ETC", "/host/etc"},
        {"DOCKER_SOCK", "/run/engine.sock"},
        {"SEND_BUFFER_MAX", "7"},
        {"CHECK_CONCURRENCY", "4"},
        {"SEND_BUFFER_DIR", "/var/lib/agent/backlog"},
        {"MONITOR_SILENT", "true"},
        {"COLLECT_INTERVAL_SEC", "30"},
        {"USER", "agent"},
        {"PGSSLMODE", "prefer"},
        {"PGGSSENCMODE", "require"},
        {"COLLECT_SCHEDULE", "splay"},
        {"SEND_RETRY_MAX_SEC", "300"},
        {"SEND_RESEND_PER_PASS", "10"},
        {"SEND_DROP_STATUS", "400,413,422"},
        {"NATIVE_PORT_LOOKUP", "netlink"}},
       with([](Settings& s) {
         s.serverURL = "http://collector.invalid/in";
         s.apiKey = "k-1";
         s.procRoot = "/host/proc";
         s.etcRoot = "/host/etc";
         s.engineSocket = "/run/engine.sock";
         s.sendBufferMax = 7;
         s.checkConcurrency = 4;
         s.sendBufferDir = "/var/lib/agent/backlog";
         s.silent = true;
         s.intervalSec = 30;
         s.loginUser = "agent";
         s.postgres = {.sslmode = "prefer", .gssencmode = "require"};
         s.collectSchedule = Schedule::Splay;
         s.sendRetryMaxSec = 300;
         s.sendResendPerPass = 10;
         s.sendDropStatus = {400, 413, 422};
         s.nativePortLookup = collector::NativePortLookup::Netlink;
       })},
      {"bad buffer size and silent word",
       {{"SEND_BUFFER_MAX", "0"}, {"CHECK_CONCURRENCY", "-2"}, {"MONITOR_SILENT", "TRUE"}},
       with([](Settings& s) {
         s.setupProblems = {"MONITOR_SILENT \"TRUE\" 무시 — 정확히 \"true\"일 때만 로그를 끕니다",
                            "SEND_BUFFER_MAX \"0\" 양의 정수 아님 — 기본값 120 적용",
                            "CHECK_CONCURRENCY \"-2\" 양의 정수 아님 — 기본값 1 적용"};
       })},
      {"refused fleet settings",
       {{"COLLECT_SCHEDULE", "Splay"},
        {"SEND_RETRY_MAX_SEC", "9223372037"},
        {"SEND_RESEND_PER_PASS", "-1"},
        {"SEND_DROP_STATUS", "503,413"},
        {"NATIVE_PORT_LOOKUP", "Netlink"}},
       with([](Settings& s) {
         s.sendDropStatus = {413};
         s.warnings = {"COLLECT_SCHEDULE \"Splay\" 알 수 없음 — delay로 동작합니다",
                       "SEND_DROP_STATUS 항목 \"503\" 무시 — 일시적인 실패라 보고를 버리지 않습니다",
                       "NATIVE_PORT_LOOKUP \"Netlink\" 알 수 없음 — procfs로 동작합니다"};
         s.setupProblems = {"SEND_RETRY_MAX_SEC \"9223372037\" 최대 9223372036 초과 — 기본값 0 적용",
                            "SEND_RESEND_PER_PASS \"-1\" 양의 정수 아님 — 기본값 0 적용"};
       })},
  };
  const char* names[] = {"MONITOR_SERVER_URL",
                         "MONITOR_API_KEY",
                         "HOST_PROC",
                         "HOST_ETC",
                         "DOCKER_SOCK",
                         "SEND_BUFFER_MAX",
                         "MONITOR_SILENT",
                         "COLLECT_INTERVAL_SEC",
                         "USER",
                         "CHECK_CONCURRENCY",
                         "PGSSLMODE",
                         "PGGSSENCMODE",
                         "SEND_BUFFER_DIR",
                         "COLLECT_SCHEDULE",
                         "SEND_RETRY_MAX_SEC",
                         "SEND_RESEND_PER_PASS",
                         "SEND_DROP_STATUS",
                         "NATIVE_PORT_LOOKUP"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedEnv env;
    for (const char* name : names) env.unset(name);
    env.set("MONITOR_IP", "192.0.2.1").set("SERVICES_CONFIG", "/no/such/services.json");
    for (const auto& [name, value] : c.env) env.set(name, value);

    Settings got = loadSettings(stdout);
    EXPECT_EQ(got.serverURL, c.want.serverURL);
    EXPECT_EQ(got.apiKey, c.want.apiKey);
    EXPECT_EQ(got.procRoot, c.want.procRoot);
    EXPECT_EQ(got.etcRoot, c.want.etcRoot);
    EXPECT_EQ(got.engineSocket, c.want.engineSocket);
    EXPECT_EQ(got.sendBufferMax, c.want.sendBufferMax);
    EXPECT_EQ(got.checkConcurrency, c.want.checkConcurrency);
    EXPECT_EQ(got.sendBufferDir, c.want.sendBufferDir);
    EXPECT_EQ(got.silent, c.want.silent);
    EXPECT_EQ(got.intervalSec, c.want.intervalSec);
    EXPECT_EQ(got.loginUser, c.want.loginUser);
    EXPECT_EQ(got.postgres.sslmode, c.want.postgres.sslmode);
    EXPECT_EQ(got.postgres.gssencmode, c.want.postgres.gssencmode);
    EXPECT_EQ(got.collectSchedule, c.want.collectSchedule);
    EXPECT_EQ(got.sendRetryMaxSec, c.want.sendRetryMaxSec);
    EXPECT_EQ(got.sendResendPerPass, c.want.sendResendPerPass);
    EXPECT_EQ(got.sendDropStatus, c.want.sendDropStatus);
    EXPECT_EQ(got.nativePortLookup, c.want.nativePortLookup);
    EXPECT_EQ(got.warnings, c.want.warnings);
    EXPECT_EQ(got.setupProblems, c.want.setupProblems);
    EXPECT_EQ(got.ipAddress, "192.0.2.1");
  }
}

TEST(ReadHttpEnvironment, LowerCaseProxyVariablesWin) {
  testsupport::ScopedEnv env;
  env.set("http_proxy", "http://lower:1").set("HTTP_PROXY", "http://upper:1");
  env.unset("https_proxy").set("HTTPS_PROXY", "http://upper:2");
  env.set("all_proxy", "").set("ALL_PROXY", "http://upper:3");  // empty counts as unset
  env.set("no_proxy", "a.invalid").unset("NO_PROXY");
  env.set("SSL_CERT_FILE", "/ca.pem").unset("SSL_CERT_DIR");

  platform::HttpEnvironment got = readHttpEnvironment();
  EXPECT_EQ(got.httpProxy, "http://lower:1");
  EXPECT_EQ(got.httpsProxy, "http://upper:2");
  EXPECT_EQ(got.allProxy, "http://upper:3");
  EXPECT_EQ(got.noProxy, "a.invalid");
  EXPECT_EQ(got.caFile, "/ca.pem");
  EXPECT_EQ(got.caDir, "");
}

TEST(ProcRootWarning, OnlyForARootWithoutStat) {
  EXPECT_EQ(procRootWarning(VERDANTH_FIXTURES "/proc"), std::nullopt);
  EXPECT_EQ(procRootWarning("/no/such/proc"),
            "proc 루트 /no/such/proc에 stat 파일 없음 — 호스트 메트릭이 0으로 보고됩니다");
}

TEST(DescribeOs, FormatsTheIdentityOrFallsBack) {
  EXPECT_EQ(describeOs(platform::HostInfo{"h", "linux", "12.11", "6.1.0"}), "linux 12.11 (6.1.0)");
  EXPECT_EQ(describeOs(platform::fail("uname failed")), "Linux");
}

TEST(GetLocalIP, FallsThroughToTheInterfaceList) {
  // Loopback servers, IPv6 literals and unparsable URLs all end at the
  // interface list, which here has the same answer for each.
  std::string fromInterfaces = platform::firstNonLoopbackIPv4().value_or("127.0.0.1");
  for (const char* url :
       {"http://localhost:8009/api/v1/host/metrics", "http://[::1]:8009/", "/only/a/path", "http://127.0.0.1/"}) {
    EXPECT_EQ(getLocalIP(url), fromInterfaces) << url;
  }
}

}  // namespace
}  // namespace verdanth::agent
