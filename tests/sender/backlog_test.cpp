#include "internal/sender/backlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/payload/report_json.h"
#include "internal/platform/os/private_dir.h"
#include "tests/support/captured_log.h"
#include "tests/support/recorded_syncs.h"
#include "tests/support/small_report.h"
#include "tests/support/temp_dir.h"

namespace verdanth::sender {
namespace {

using payload::HostPayload;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using testsupport::CapturedLog;
using testsupport::RecordedSyncs;
using testsupport::smallReport;
using testsupport::TempDir;

// What a flush offered, by host name, accepting the names in accept.
using Accept = std::function<bool(const std::string&)>;
const Accept kAll = [](const std::string&) { return true; };

platform::Result<void> offer(const std::string& host, const Accept& accept, std::vector<std::string>& offered) {
  offered.push_back(host);
  if (accept(host)) return {};
  return platform::fail("refused " + host);
}

// Flushes backlog through a send that reads the host name of each report.
platform::Result<void> flush(Backlog& backlog, const Accept& accept, std::vector<std::string>& offered,
                             std::size_t most = Backlog::kAll) {
  return backlog.Flush(
      [&](std::string_view body) { return offer(nlohmann::json::parse(body).at("hostname"), accept, offered); }, most);
}

// The stored reports in dir, committed or not; the lock and anything aside
// left out.
std::size_t reportFiles(const std::string& dir) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    if (name.ends_with(platform::kTemporarySuffix)) name.resize(name.size() - platform::kTemporarySuffix.size());
    count += reportFileNumber(name) != 0;
  }
  return count;
}

// The backlog in memory only and on disk as well, so that every case of the
// one runs on the other too.
struct InMemory {
  explicit InMemory(std::int64_t max) : backlog(max) {}
  Backlog backlog;
};

struct OnDisk {
  explicit OnDisk(std::int64_t max) : backlog(max, *ReportStore::Open(temp.path()), log.log()) {}
  [[nodiscard]] std::size_t files() const { return reportFiles(temp.path()); }
  TempDir temp;
  CapturedLog log;
  Backlog backlog;
};

template <typename T>
class EitherBacklog : public ::testing::Test {};
using Backlogs = ::testing::Types<InMemory, OnDisk>;
TYPED_TEST_SUITE(EitherBacklog, Backlogs);

TYPED_TEST(EitherBacklog, PushBeyondTheBoundDropsTheOldest) {
  TypeParam held(3);
  for (const char* name : {"A", "B", "C", "D"}) held.backlog.Push(smallReport(name));
  EXPECT_EQ(held.backlog.Len(), 3u);
  std::vector<std::string> offered;
  EXPECT_TRUE(flush(held.backlog, kAll, offered));
  EXPECT_THAT(offered, ElementsAre("B", "C", "D"));
  EXPECT_EQ(held.backlog.Len(), 0u);
}

TYPED_TEST(EitherBacklog, FlushStopsAtTheFirstFailureAndKeepsTheRestInOrder) {
  TypeParam held(10);
  for (const char* name : {"A", "B", "C"}) held.backlog.Push(smallReport(name));
  std::vector<std::string> offered;
  auto outcome = flush(
      held.backlog, [](const std::string& host) { return host == "A"; }, offered);
  EXPECT_THAT(offered, ElementsAre("A", "B"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "refused B");
  EXPECT_EQ(held.backlog.Len(), 2u);

  held.backlog.Push(smallReport("D"));
  offered.clear();
  EXPECT_TRUE(flush(held.backlog, kAll, offered));
  EXPECT_THAT(offered, ElementsAre("B", "C", "D"));
}

TYPED_TEST(EitherBacklog, FlushOffersAtMostTheNumberGiven) {
  TypeParam held(10);
  for (const char* name : {"A", "B", "C"}) held.backlog.Push(smallReport(name));
  std::vector<std::string> offered;
  EXPECT_TRUE(flush(held.backlog, kAll, offered, 2));
  EXPECT_THAT(offered, ElementsAre("A", "B"));
  EXPECT_EQ(held.backlog.Len(), 1u);
  EXPECT_TRUE(flush(held.backlog, kAll, offered, 0));
  EXPECT_TRUE(flush(held.backlog, kAll, offered));
  EXPECT_THAT(offered, ElementsAre("A", "B", "C"));
}

TYPED_TEST(EitherBacklog, EmptyFlushCallsNothing) {
  TypeParam held(3);
  std::vector<std::string> offered;
  EXPECT_TRUE(flush(held.backlog, kAll, offered));
  EXPECT_THAT(offered, ElementsAre());
}

TYPED_TEST(EitherBacklog, AnUnencodableReportHoldsBackTheRestUntilTheBoundDropsIt) {
  TypeParam held(2);
  HostPayload broken = smallReport("bad");
  broken.System.CpuUsage = std::numeric_limits<double>::quiet_NaN();
  held.backlog.Push(broken);
  held.backlog.Push(smallReport("B"));
  std::vector<std::string> offered;
  auto outcome = flush(held.backlog, kAll, offered);
  ASSERT_FALSE(outcome);
  std::string scratch;
  EXPECT_EQ(outcome.error().message, payload::writeReport(broken, scratch).error().message);
  EXPECT_THAT(offered, ElementsAre());
  EXPECT_EQ(held.backlog.Len(), 2u);
  held.backlog.Push(smallReport("C"));
  EXPECT_TRUE(flush(held.backlog, kAll, offered));
  EXPECT_THAT(offered, ElementsAre("B", "C"));
}

TEST(BacklogOnDisk, TheNextProcessSendsWhatWasHeldAsTheSameBytesAndNothingAccepted) {
  TempDir temp;
  CapturedLog log;
  std::vector<std::string> firstAttempt;
  {
    Backlog backlog(10, *ReportStore::Open(temp.path()), log.log());
    for (const char* name : {"A", "B", "C"}) backlog.Push(smallReport(name));
    auto outcome = backlog.Flush([&](std::string_view body) -> platform::Result<void> {
      firstAttempt.emplace_back(body);
      if (firstAttempt.size() == 1) return {};
      return platform::fail("HTTP 503");
    });
    ASSERT_FALSE(outcome);
  }
  std::vector<std::string> resent;
  {
    Backlog next(10, *ReportStore::Open(temp.path()), log.log());
    auto loaded = next.Load();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->held, 2u);
    EXPECT_EQ(loaded->dropped, 0u);
    EXPECT_TRUE(next.Flush([&](std::string_view body) -> platform::Result<void> {
      resent.emplace_back(body);
      return {};
    }));
  }
  std::string encodedC;
  ASSERT_TRUE(payload::writeReport(smallReport("C"), encodedC));
  EXPECT_THAT(resent, ElementsAre(firstAttempt[1], encodedC));
  EXPECT_THAT(log.lines(), ElementsAre());
  // Everything accepted is gone from the disk too.
  Backlog third(10, *ReportStore::Open(temp.path()), log.log());
  auto none = third.Load();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->held, 0u);
}

TEST(BacklogOnDisk, TheBoundAppliesToWhatIsLoadedAndItsFilesGo) {
  TempDir temp;
  CapturedLog log;
  auto files = [&] { return reportFiles(temp.path()); };
  {
    Backlog first(10, *ReportStore::Open(temp.path()), log.log());
    for (const char* name : {"A", "B", "C", "D", "E"}) first.Push(smallReport(name));
  }
  Backlog next(3, *ReportStore::Open(temp.path()), log.log());
  auto loaded = next.Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->held, 3u);
  EXPECT_EQ(loaded->dropped, 2u);
  EXPECT_EQ(files(), 3u);
  std::vector<std::string> offered;
  EXPECT_TRUE(next.Flush([&](std::string_view body) -> platform::Result<void> {
    offered.push_back(nlohmann::json::parse(body).at("hostname"));
    return {};
  }));
  EXPECT_THAT(offered, ElementsAre("C", "D", "E"));
  EXPECT_EQ(files(), 0u);
}

// A report accepted in the pass that made it never costs a flush to disk;
// one still held when its pass ends is flushed once, with the directory.
TEST(BacklogOnDisk, OnlyReportsThatOutliveTheirPassAreFlushedToDisk) {
  TempDir temp;
  CapturedLog log;
  RecordedSyncs syncs;
  Backlog backlog(10, *ReportStore::Open(temp.path(), syncs.fn()), log.log());
  const Accept refuseB = [](const std::string& host) { return host != "B"; };
  std::vector<std::string> offered;
  backlog.Push(smallReport("A"));
  EXPECT_TRUE(flush(backlog, kAll, offered));
  backlog.SyncHeld();
  EXPECT_THAT(syncs.take(), ElementsAre());

  backlog.Push(smallReport("B"));
  backlog.Push(smallReport("C"));
  EXPECT_FALSE(flush(backlog, refuseB, offered));
  backlog.SyncHeld();
  EXPECT_THAT(syncs.take(), ElementsAre("B", "C", "directory"));
  // Committed: under their final names from now on.
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == ".lock" || reportFileNumber(name) != 0) << name;
  }
  backlog.SyncHeld();
  EXPECT_THAT(syncs.take(), ElementsAre());

  backlog.Push(smallReport("D"));
  EXPECT_TRUE(flush(backlog, kAll, offered));
  backlog.SyncHeld();
  EXPECT_THAT(syncs.take(), ElementsAre());
  EXPECT_THAT(offered, ElementsAre("A", "B", "B", "C", "D"));
  EXPECT_THAT(log.lines(), ElementsAre());
}

// A flush that fails is storing that fails: said once, and tried again at
// the next pass's end.
TEST(BacklogOnDisk, AFailedFlushToDiskIsSaidOnceAndTriedAgain) {
  TempDir temp;
  CapturedLog log;
  int failures = 2;
  std::vector<int> tried;
  Backlog backlog(10,
                  *ReportStore::Open(temp.path(),
                                     [&](int fd) {
                                       tried.push_back(fd);
                                       if (failures-- <= 0) return 0;
                                       errno = EIO;
                                       return -1;
                                     }),
                  log.log());
  backlog.Push(smallReport("A"));
  backlog.SyncHeld();
  backlog.SyncHeld();
  backlog.SyncHeld();
  EXPECT_EQ(tried.size(), 4u);  // the file twice in vain, then the file and the directory
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("보고 저장 실패 (fsync " + temp.path() + "/"));
  EXPECT_THAT(lines[0], ::testing::EndsWith(".json.tmp: Input/output error) — 복구될 때까지 메모리에만 보관합니다"));
}

// Limits the size of files this process may write, as a full disk would;
// writes beyond it fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(BacklogOnDisk, StoringThatFailsKeepsReportsInMemoryAndSaysSoOnceEachWay) {
  OnDisk disk(10);
  disk.backlog.Push(smallReport("A"));
  {
    FileSizeLimit full(16);
    disk.backlog.Push(smallReport("B"));
    disk.backlog.Push(smallReport("C"));
  }
  disk.backlog.Push(smallReport("D"));
  EXPECT_EQ(disk.backlog.Len(), 4u);
  EXPECT_EQ(disk.files(), 2u);
  auto lines = disk.log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], StartsWith("보고 저장 실패 (write "));
  EXPECT_THAT(lines[0], ::testing::EndsWith(": File too large) — 복구될 때까지 메모리에만 보관합니다"));
  EXPECT_EQ(lines[1], "보고 저장 재개 (" + disk.temp.path() + ")");

  std::vector<std::string> offered;
  EXPECT_TRUE(flush(disk.backlog, kAll, offered));
  EXPECT_THAT(offered, ElementsAre("A", "B", "C", "D"));
  EXPECT_EQ(disk.files(), 0u);
  for (const auto& entry : std::filesystem::directory_iterator(disk.temp.path())) {
    EXPECT_EQ(entry.path().filename(), ".lock");
  }
}

// The directory removed while the agent runs: it is made again at the next
// store; while it cannot be (something else in its place, another agent
// holding it), reports stay in memory, with one line each way.
TEST(BacklogOnDisk, StoringResumesOnceTheDirectoryCanBeUsedAgain) {
  OnDisk disk(10);
  const std::string& dir = disk.temp.path();
  disk.backlog.Push(smallReport("A"));
  std::filesystem::remove_all(dir);
  disk.backlog.Push(smallReport("B"));
  EXPECT_EQ(disk.files(), 1u);
  EXPECT_THAT(disk.log.lines(), ElementsAre());

  std::filesystem::remove_all(dir);
  std::ofstream(dir) << "in the way";
  disk.backlog.Push(smallReport("C"));
  std::filesystem::remove(dir);
  std::optional<ReportStore> holder = *ReportStore::Open(dir);
  disk.backlog.Push(smallReport("D"));
  holder.reset();
  disk.backlog.Push(smallReport("E"));
  EXPECT_EQ(disk.files(), 1u);
  EXPECT_THAT(disk.log.lines(),
              ElementsAre("보고 저장 실패 (open " + dir + ": Not a directory) — 복구될 때까지 메모리에만 보관합니다",
                          "보고 저장 재개 (" + dir + ")"));

  std::vector<std::string> offered;
  EXPECT_TRUE(flush(disk.backlog, kAll, offered));
  EXPECT_THAT(offered, ElementsAre("A", "B", "C", "D", "E"));
  EXPECT_EQ(disk.files(), 0u);
}

TEST(OpenBacklog, NoDirectoryKeepsTheBacklogInMemoryAndSaysNothing) {
  CapturedLog captured;
  Backlog backlog = openBacklog("", 120, captured.log());
  backlog.Push(smallReport("A"));
  EXPECT_EQ(backlog.Len(), 1u);
  EXPECT_THAT(captured.lines(), ElementsAre());
}

TEST(OpenBacklog, ADirectoryThatCannotBeUsedOrIsHeldLeavesTheBacklogInMemory) {
  TempDir temp;
  const std::string file = temp.write("file", "x");
  const std::string held = temp.path() + "/held";
  auto holder = ReportStore::Open(held);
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
    backlog.Push(smallReport("A"));
    EXPECT_EQ(backlog.Len(), 1u);
    EXPECT_THAT(captured.lines(), ElementsAre(c.line));
  }
  // Nothing was stored beside the other agent's reports.
  for (const auto& entry : std::filesystem::directory_iterator(held)) EXPECT_EQ(entry.path().filename(), ".lock");
}

}  // namespace
}  // namespace verdanth::sender
