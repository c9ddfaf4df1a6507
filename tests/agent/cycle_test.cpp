#include "cmd/agent/cycle.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/support/captured_log.h"

namespace verdanth::agent {
namespace {

using testsupport::CapturedLog;

payload::HostPayload report(const std::string& time, double cpu = 1, double memory = 2) {
  payload::HostPayload r;
  r.Hostname = "web-01";
  r.CollectedAt = time;
  r.System.CpuUsage = cpu;
  r.System.MemoryUsage = memory;
  r.Services.resize(2);
  return r;
}

// A server that answers from a script, one outcome per delivery attempt, and
// remembers what it accepted.
struct ScriptedServer {
  explicit ScriptedServer(std::deque<bool> script = {}, std::string refusal = "HTTP 500")
      : accepts(std::move(script)), refusal(std::move(refusal)) {}

  std::deque<bool> accepts;
  std::string refusal;
  std::vector<std::string> received;

  SendFn send() {
    return [this](const payload::HostPayload& r) -> platform::Result<void> {
      bool ok = accepts.empty() || accepts.front();
      if (!accepts.empty()) accepts.pop_front();
      if (!ok) return platform::fail(refusal);
      received.push_back(r.CollectedAt);
      return {};
    };
  }
};

TEST(DeliverReport, HoldsFailedReportsAndResendsThemOldestFirst) {
  CapturedLog captured;
  sender::Buffer backlog(120);
  ScriptedServer server({false, false, false});
  for (const char* time : {"t1", "t2", "t3", "t4"}) {
    deliverReport(report(time, 12.345, 50), backlog, server.send(), captured.log(), {});
  }
  EXPECT_EQ(captured.lines(), (std::vector<std::string>{
                                  "전송 실패 (1건 보관, 복구 시 재전송): HTTP 500",
                                  "전송 실패 (2건 보관, 복구 시 재전송): HTTP 500",
                                  "전송 실패 (3건 보관, 복구 시 재전송): HTTP 500",
                                  "밀린 페이로드 4건 재전송 완료",
                                  "전송 성공 (host=web-01, services=2, CPU 12.3%, MEM 50.0%)",
                              }));
  EXPECT_EQ(server.received, (std::vector<std::string>{"t1", "t2", "t3", "t4"}));
  EXPECT_EQ(backlog.Len(), 0u);
}

TEST(DeliverReport, TheFailureCountStopsAtTheBound) {
  CapturedLog captured;
  sender::Buffer backlog(2);
  ScriptedServer server({false, false, false});
  for (const char* time : {"t1", "t2", "t3", "t4"})
    deliverReport(report(time), backlog, server.send(), captured.log(), {});
  auto lines = captured.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "전송 실패 (2건 보관, 복구 시 재전송): HTTP 500");
  EXPECT_EQ(lines[2], "전송 실패 (2건 보관, 복구 시 재전송): HTTP 500");
  EXPECT_EQ(lines[3], "밀린 페이로드 2건 재전송 완료");
  EXPECT_EQ(server.received, (std::vector<std::string>{"t3", "t4"}));
}

TEST(DeliverReport, APartialFlushLogsOnlyTheFailure) {
  CapturedLog captured;
  sender::Buffer backlog(120);
  ScriptedServer server({false, false, true, false});
  deliverReport(report("t1"), backlog, server.send(), captured.log(), {});
  deliverReport(report("t2"), backlog, server.send(), captured.log(), {});
  deliverReport(report("t3"), backlog, server.send(), captured.log(), {});  // t1 accepted, t2 refused
  auto lines = captured.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "전송 실패 (2건 보관, 복구 시 재전송): HTTP 500");
  EXPECT_EQ(server.received, (std::vector<std::string>{"t1"}));
}

TEST(DeliverReport, ASingleDeliveredReportWritesOnlyTheSuccessLine) {
  CapturedLog captured;
  sender::Buffer backlog(120);
  ScriptedServer server;
  payload::HostPayload empty = report("t1", 0, 100);
  empty.Services.clear();
  deliverReport(empty, backlog, server.send(), captured.log(), {});
  EXPECT_EQ(captured.lines(), (std::vector<std::string>{"전송 성공 (host=web-01, services=0, CPU 0.0%, MEM 100.0%)"}));
}

TEST(DeliverReport, UnderTheJournalFailuresAreWarningsUnlessTheKeyIsRefused) {
  struct Case {
    std::string refusal;
    std::string priority;
  };
  for (const Case& c : {Case{"HTTP 500", "<4>"}, Case{"HTTP 404", "<4>"}, Case{"connect: Connection refused", "<4>"},
                        Case{"HTTP 401", "<3>"}, Case{"HTTP 403", "<3>"}}) {
    CapturedLog captured(/*journal=*/true);
    sender::Buffer backlog(120);
    ScriptedServer server({false}, c.refusal);
    deliverReport(report("t1"), backlog, server.send(), captured.log(), {});
    deliverReport(report("t2"), backlog, server.send(), captured.log(), {});
    EXPECT_EQ(captured.lines(), (std::vector<std::string>{
                                    c.priority + "전송 실패 (1건 보관, 복구 시 재전송): " + c.refusal,
                                    "<6>밀린 페이로드 2건 재전송 완료",
                                    "<6>전송 성공 (host=web-01, services=2, CPU 1.0%, MEM 2.0%)",
                                }))
        << c.refusal;
  }
}

// A client library may quote the key or a proxy's password in its reason.
TEST(DeliverReport, TheFailureReasonHidesTheAgentsSecrets) {
  platform::Secrets secrets;
  secrets.add("K3y\x01");
  secrets.addUrl("http://pu:Pr0xy@127.0.0.1:3128");
  CapturedLog captured;
  sender::Buffer backlog(120);
  ScriptedServer server({false}, "invalid header \"K3y\x01\" via pu:Pr0xy@127.0.0.1:3128");
  deliverReport(report("t1"), backlog, server.send(), captured.log(), secrets);
  EXPECT_EQ(captured.lines(),
            (std::vector<std::string>{
                "전송 실패 (1건 보관, 복구 시 재전송): invalid header \"***\" via pu:***@127.0.0.1:3128"}));
}

TEST(FormatTimestamp, IsUtcWithWholeSeconds) {
  using namespace std::chrono;
  auto when = sys_days{2026y / 12 / 15} + 4h + 5min + 6s + 789ms;
  EXPECT_EQ(formatTimestamp(when), "2026-12-15T04:05:06Z");
}

}  // namespace
}  // namespace verdanth::agent
