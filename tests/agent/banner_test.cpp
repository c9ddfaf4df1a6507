#include "cmd/agent/banner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "tests/support/loopback_listener.h"

namespace verdanth::agent {
namespace {

using testsupport::LoopbackListener;

TEST(PadRight, CountsCodePointsNotBytes) {
  struct Case {
    const char* text;
    std::size_t width;
    const char* want;
  };
  const Case cases[] = {
      {"redis", 9, "redis    "},
      {"postgres1", 9, "postgres1"},
      {"a-very-long-service-name", 14, "a-very-long-service-name"},
      {"결제DB", 14, "결제DB          "},
      {"결제서", 14, "결제서           "},  // three Korean characters, eleven spaces
      {"", 3, "   "},
  };
  for (const auto& c : cases) EXPECT_EQ(padRight(c.text, c.width), c.want) << c.text;
}

Settings sampleSettings() {
  Settings settings;
  settings.serverURL = "http://monitor:s3cret@collector.example:8009/api/v1/host/metrics";
  settings.intervalSec = 10;
  settings.hostname = "web-01";
  settings.ipAddress = "10.0.0.5";
  settings.osInfo = "linux 12.11 (6.1.0-18-amd64)";
  config::ServiceConfig api;
  api.Type = "http";
  api.Name = "주문API";
  api.Runtime = "docker";
  api.URL = "https://TokenHHH@api.local/health";
  config::ServiceConfig db;
  db.Type = "postgres";
  db.Name = "orders-database-main";
  db.Runtime = "native";
  db.DB = config::DBConn{.Host = "db.local", .Password = "never-shown"};
  settings.services = collector::bindServices({api, db});
  return settings;
}

TEST(FormatBannerHead, MatchesTheBannerByteForByte) {
  const std::string want =
      "============================================================\n"
      " Verdanth Unified Host Agent\n"
      "------------------------------------------------------------\n"
      "  호스트명            : web-01\n"
      "  IP / OS             : 10.0.0.5 / linux 12.11 (6.1.0-18-amd64)\n"
      "  수집 서버 (Target)  : http://monitor:***@collector.example:8009/api/v1/host/metrics\n"
      "  수집 주기           : 10초\n"
      "  설정된 서비스       : 2개\n"
      "     - http      주문API          [docker] https://***@api.local/health\n"
      "     - postgres  orders-database-main [native] db.local:5432/postgres\n"
      "  수집 서버 연결 확인 : ";
  EXPECT_EQ(formatBannerHead(sampleSettings()), want);
}

TEST(FormatBannerHead, WithoutServicesTheProbeLabelFollowsTheCount) {
  Settings settings = sampleSettings();
  settings.services.clear();
  std::string head = formatBannerHead(settings);
  EXPECT_NE(head.find("  설정된 서비스       : 0개\n  수집 서버 연결 확인 : "), std::string::npos);
}

TEST(CheckServerConnection, RejectsUrlsWithoutHost) {
  for (const char* url : {"/api/v1/host/metrics", "", "http://", "localhost:8009", "http://h:x/"}) {
    ProbeResult probe = checkServerConnection(url);
    EXPECT_FALSE(probe.reachable) << url;
    EXPECT_EQ(probe.text, "유효하지 않은 서버 주소") << url;
  }
}

TEST(CheckServerConnection, ReportsTheHostPartAsWritten) {
  LoopbackListener listener;
  std::string port = std::to_string(listener.port());
  for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port}) {
    ProbeResult probe = checkServerConnection("http://" + host + "/api/v1/host/metrics");
    EXPECT_TRUE(probe.reachable) << probe.text;
    EXPECT_EQ(probe.text, host);
  }
}

// An "@" in the query is no user information: the address stays whole.
TEST(CheckServerConnection, ReportsARefusedConnection) {
  std::string address = "127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort());
  for (const char* rest : {"/x", "/api/v1/host/metrics?contact=ops@example.com"}) {
    ProbeResult probe = checkServerConnection("http://" + address + rest);
    EXPECT_FALSE(probe.reachable);
    EXPECT_EQ(probe.text, "connect to " + address + ": Connection refused") << rest;
  }
}

TEST(CheckServerConnection, GivesUpAtTheLimit) {
  // A listener that never accepts, with its backlog filled: further
  // connection attempts get no answer at all.
  LoopbackListener listener(0);
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(listener.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    held.push_back(fd);
  }
  auto started = std::chrono::steady_clock::now();
  ProbeResult probe = checkServerConnection("http://127.0.0.1:" + std::to_string(listener.port()) + "/",
                                            std::chrono::milliseconds(300));
  auto waited = std::chrono::steady_clock::now() - started;
  for (int fd : held) ::close(fd);
  EXPECT_FALSE(probe.reachable);
  EXPECT_NE(probe.text.find("timed out"), std::string::npos) << probe.text;
  EXPECT_LT(waited, std::chrono::seconds(3));
}

}  // namespace
}  // namespace verdanth::agent
