#include "internal/sender/delivery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/payload/report_json.h"
#include "tests/support/captured_log.h"
#include "tests/support/http_test_server.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/temp_dir.h"

namespace verdanth::sender {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using testsupport::CapturedLog;
using testsupport::HttpTestServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedResponse;
using testsupport::TempDir;

payload::HostPayload report(const std::string& time, double cpu = 1, double memory = 2) {
  payload::HostPayload r;
  r.Hostname = "web-01";
  r.CollectedAt = time;
  r.System.CpuUsage = cpu;
  r.System.MemoryUsage = memory;
  r.Services.resize(2);
  return r;
}

// A collection server that answers each post with the next status of its
// script (200 once the script is spent) and remembers the collected_at of
// every report it accepted.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::deque<int> statuses = {}) : statuses_(std::move(statuses)) {
    http_.handle([this](const RecordedRequest& request) {
      std::lock_guard lock(mutex_);
      int status = 200;
      if (!statuses_.empty()) {
        status = statuses_.front();
        statuses_.pop_front();
      }
      if (status == 200) accepted_.push_back(nlohmann::json::parse(request.body).at("collected_at"));
      return ScriptedResponse{.status = status};
    });
  }

  Delivery delivery(Backlog backlog, CapturedLog& log) const {
    return Delivery(New(http_.url("/api"), "k"), std::move(backlog), log.log(), {});
  }
  std::vector<std::string> accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  [[nodiscard]] std::size_t posts() const { return http_.requestCount(); }

 private:
  std::mutex mutex_;
  std::deque<int> statuses_;
  std::vector<std::string> accepted_;
  HttpTestServer http_;  // last: its threads stop before the rest goes
};

TEST(Delivery, HoldsFailedReportsAndResendsThemOldestFirst) {
  CapturedLog captured;
  ScriptedServer server({500, 500, 500});
  Delivery delivery = server.delivery(Backlog(120), captured);
  for (const char* time : {"t1", "t2", "t3", "t4"}) delivery.deliver(report(time, 12.345, 50));
  EXPECT_THAT(
      captured.lines(),
      ElementsAre("전송 실패 (1건 보관, 복구 시 재전송): HTTP 500", "전송 실패 (2건 보관, 복구 시 재전송): HTTP 500",
                  "전송 실패 (3건 보관, 복구 시 재전송): HTTP 500", "밀린 페이로드 4건 재전송 완료",
                  "전송 성공 (host=web-01, services=2, CPU 12.3%, MEM 50.0%)"));
  EXPECT_THAT(server.accepted(), ElementsAre("t1", "t2", "t3", "t4"));
  EXPECT_EQ(delivery.backlog().Len(), 0u);
}

TEST(Delivery, TheFailureCountStopsAtTheBound) {
  CapturedLog captured;
  ScriptedServer server({500, 500, 500});
  Delivery delivery = server.delivery(Backlog(2), captured);
  for (const char* time : {"t1", "t2", "t3", "t4"}) delivery.deliver(report(time));
  auto lines = captured.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "전송 실패 (2건 보관, 복구 시 재전송): HTTP 500");
  EXPECT_EQ(lines[2], "전송 실패 (2건 보관, 복구 시 재전송): HTTP 500");
  EXPECT_EQ(lines[3], "밀린 페이로드 2건 재전송 완료");
  EXPECT_THAT(server.accepted(), ElementsAre("t3", "t4"));
}

TEST(Delivery, APartialFlushLogsOnlyTheFailure) {
  CapturedLog captured;
  ScriptedServer server({500, 500, 200, 500});
  Delivery delivery = server.delivery(Backlog(120), captured);
  delivery.deliver(report("t1"));
  delivery.deliver(report("t2"));
  delivery.deliver(report("t3"));  // t1 accepted, t2 refused
  auto lines = captured.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "전송 실패 (2건 보관, 복구 시 재전송): HTTP 500");
  EXPECT_THAT(server.accepted(), ElementsAre("t1"));
}

TEST(Delivery, ASingleDeliveredReportWritesOnlyTheSuccessLine) {
  CapturedLog captured;
  ScriptedServer server;
  Delivery delivery = server.delivery(Backlog(120), captured);
  payload::HostPayload empty = report("t1", 0, 100);
  empty.Services.clear();
  delivery.deliver(empty);
  EXPECT_THAT(captured.lines(), ElementsAre("전송 성공 (host=web-01, services=0, CPU 0.0%, MEM 100.0%)"));
}

// A report that cannot be encoded is never posted; it fails at its turn
// until the bound drops it.
TEST(Delivery, AnUnencodableReportFailsWithTheEncodingErrorAndPostsNothing) {
  CapturedLog captured;
  ScriptedServer server;
  Delivery delivery = server.delivery(Backlog(1), captured);
  payload::HostPayload broken = report("t1");
  broken.System.MemoryUsage = std::numeric_limits<double>::quiet_NaN();
  std::string scratch;
  const std::string why = payload::writeReport(broken, scratch).error().message;
  delivery.deliver(broken);
  EXPECT_EQ(server.posts(), 0u);
  delivery.deliver(report("t2"));
  EXPECT_THAT(captured.lines(), ElementsAre("전송 실패 (1건 보관, 복구 시 재전송): " + why,
                                            "전송 성공 (host=web-01, services=2, CPU 1.0%, MEM 2.0%)"));
  EXPECT_THAT(server.accepted(), ElementsAre("t2"));
}

TEST(Delivery, UnderTheJournalFailuresAreWarningsUnlessTheKeyIsRefused) {
  struct Case {
    int status;  // 0: nothing listens
    std::string priority;
  };
  for (const Case& c : {Case{500, "<4>"}, Case{404, "<4>"}, Case{0, "<4>"}, Case{401, "<3>"}, Case{403, "<3>"}}) {
    SCOPED_TRACE(c.status);
    CapturedLog captured(/*journal=*/true);
    ScriptedServer server({c.status});
    const std::string refused = "http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/api";
    Delivery delivery = c.status != 0 ? server.delivery(Backlog(120), captured)
                                      : Delivery(New(refused, "k"), Backlog(120), captured.log(), {});
    delivery.deliver(report("t1"));
    auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string failure = c.priority + "전송 실패 (1건 보관, 복구 시 재전송): ";
    if (c.status == 0) {
      EXPECT_THAT(lines[0], StartsWith(failure + "Post \"" + refused + "\": "));
      continue;
    }
    EXPECT_EQ(lines[0], failure + "HTTP " + std::to_string(c.status));
    delivery.deliver(report("t2"));
    EXPECT_THAT(captured.lines(), ElementsAre(lines[0], "<6>밀린 페이로드 2건 재전송 완료",
                                              "<6>전송 성공 (host=web-01, services=2, CPU 1.0%, MEM 2.0%)"));
  }
}

// The reason is worded by the client library; whatever of the agent's
// secrets it repeats is hidden, and nothing else of it.
TEST(Delivery, TheFailureReasonHidesTheAgentsSecrets) {
  CapturedLog captured;
  testsupport::RefusingPort port;
  const std::string url = "http://ops:S3cr%40t@" + port.hostPort() + "/api";
  platform::Secrets secrets;
  secrets.add("K3y");
  secrets.addUrl(url);
  Delivery delivery(New(url, "K3y"), Backlog(120), captured.log(), secrets);
  delivery.deliver(report("t1"));
  auto lines = captured.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("전송 실패 (1건 보관, 복구 시 재전송): Post \"http://ops:***@" + port.hostPort() +
                                   "/api\": "));
  for (const char* secret : {"S3cr", "S3cr@t", "K3y"}) EXPECT_EQ(lines[0].find(secret), std::string::npos) << secret;
}

// What a previous process stored goes out with the first pass, counted in
// the re-sent line like any held report.
TEST(Delivery, StoredReportsComeBackWithinTheBoundAndCountInTheFirstPass) {
  TempDir temp;
  const std::string dir = temp.path() + "/backlog";
  {
    CapturedLog captured;
    Backlog first = openBacklog(dir, 120, captured.log());
    EXPECT_THAT(captured.lines(), ElementsAre("전송 버퍼 디렉터리 " + dir + " 사용 — 보관된 보고 0건을 불러왔습니다"));
    for (const char* time : {"t1", "t2", "t3"}) first.Push(report(time));
  }
  CapturedLog captured;
  ScriptedServer server;
  Delivery delivery = server.delivery(openBacklog(dir, 2, captured.log()), captured);
  delivery.deliver(report("t4"));
  EXPECT_THAT(captured.lines(),
              ElementsAre("전송 버퍼 디렉터리 " + dir + " 사용 — 보관된 보고 2건을 불러왔습니다",
                          "보관 한도 2건 초과 — 오래된 보고 1건을 지웠습니다", "밀린 페이로드 2건 재전송 완료",
                          "전송 성공 (host=web-01, services=2, CPU 1.0%, MEM 2.0%)"));
  // The bound holds at the push too: t2 gave way to t4.
  EXPECT_THAT(server.accepted(), ElementsAre("t3", "t4"));
}

}  // namespace
}  // namespace verdanth::sender
