#include "cmd/agent/backlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/agent/cycle.h"
#include "tests/support/captured_log.h"
#include "tests/support/temp_dir.h"

namespace verdanth::agent {
namespace {

using ::testing::ElementsAre;
using testsupport::CapturedLog;
using testsupport::TempDir;

payload::HostPayload report(const std::string& time) {
  payload::HostPayload r;
  r.Hostname = "web-01";
  r.CollectedAt = time;
  return r;
}

TEST(OpenBacklog, NoDirectoryKeepsTheMemoryBacklogAndSaysNothing) {
  CapturedLog captured;
  Backlog backlog = openBacklog("", 120, captured.log());
  EXPECT_TRUE(std::holds_alternative<sender::Buffer>(backlog));
  EXPECT_THAT(captured.lines(), ElementsAre());
}

TEST(OpenBacklog, ADirectoryThatCannotBeUsedOrIsHeldLeavesTheMemoryBacklog) {
  TempDir temp;
  const std::string file = temp.write("file", "x");
  const std::string held = temp.path() + "/held";
  auto holder = sender::ReportStore::Open(held);
  ASSERT_TRUE(holder);
  struct Case {
    std::string dir;
    std::string line;
  };
  for (const auto& c : {
           Case{file, "전송 버퍼 디렉터리 " + file + " 사용 불가 (open " + file +
                          ": Not a directory) — 메모리에만 보관합니다"},
           Case{held, "전송 버퍼 디렉터리 " + held + " 다른 에이전트가 사용 중 — 메모리에만 보관합니다"},
       }) {
    CapturedLog captured;
    Backlog backlog = openBacklog(c.dir, 120, captured.log());
    EXPECT_TRUE(std::holds_alternative<sender::Buffer>(backlog)) << c.dir;
    EXPECT_THAT(captured.lines(), ElementsAre(c.line));
  }
}

// What a previous process stored goes out with the first pass, counted in
// the re-sent line like any held report.
TEST(OpenBacklog, StoredReportsComeBackWithinTheBoundAndCountInTheFirstPass) {
  TempDir temp;
  const std::string dir = temp.path() + "/backlog";
  {
    CapturedLog captured;
    Backlog first = openBacklog(dir, 120, captured.log());
    ASSERT_TRUE(std::holds_alternative<sender::DiskBacklog>(first));
    EXPECT_THAT(captured.lines(), ElementsAre("전송 버퍼 디렉터리 " + dir + " 사용 — 보관된 보고 0건을 불러왔습니다"));
    for (const char* time : {"t1", "t2", "t3"}) std::get<sender::DiskBacklog>(first).Push(report(time));
  }
  CapturedLog captured;
  Backlog next = openBacklog(dir, 2, captured.log());
  ASSERT_TRUE(std::holds_alternative<sender::DiskBacklog>(next));
  std::vector<std::string> received;
  deliverReport(report("t4"), std::get<sender::DiskBacklog>(next),
                [&](std::string_view body) -> platform::Result<void> {
                  received.emplace_back(body.substr(body.find("\"collected_at\":") + 16, 2));
                  return {};
                },
                captured.log(), {});
  EXPECT_THAT(captured.lines(),
              ElementsAre("전송 버퍼 디렉터리 " + dir + " 사용 — 보관된 보고 2건을 불러왔습니다",
                          "보관 한도 2건 초과 — 오래된 보고 1건을 지웠습니다", "밀린 페이로드 2건 재전송 완료",
                          "전송 성공 (host=web-01, services=0, CPU 0.0%, MEM 0.0%)"));
  // The bound holds at the push too: t2 gave way to t4.
  EXPECT_THAT(received, ElementsAre("t3", "t4"));
}

}  // namespace
}  // namespace verdanth::agent
