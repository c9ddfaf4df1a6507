/*
 * Runs real deliveries against a scripted HTTP server and checks them from the outside: the log
 * lines written, the reports the server accepted, and how often it was posted to. A call to
 * deliver is one pass, in which the new report joins the backlog and held reports go out oldest
 * first until one fails. The order of the scripted statuses therefore decides which report meets
 * which answer. Tests about waiting move a hand-driven clock between passes instead of sleeping,
 * and tests about storage open a backlog in a temporary directory.
 */
#include "internal/sender/delivery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/payload/report_json.h"
#include "internal/sender/drop_status.h"
#include "tests/support/captured_log.h"
#include "tests/support/http_test_server.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/recorded_syncs.h"
#include "tests/support/temp_dir.h"

namespace verdanth::sender {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using testsupport::CapturedLog;
using testsupport::HttpTestServer;
using testsupport::RecordedRequest;
using testsupport::RecordedSyncs;
using testsupport::ScriptedResponse;
using testsupport::TempDir;

// The host name and the two services are fixed because the success line prints them, so expected
// lines read host=web-01, services=2. The time is what tells one report from another on the
// server's side.
payload::HostPayload report(const std::string& time, double cpu = 1, double memory = 2) {
  payload::HostPayload r;
  r.Hostname = "web-01";
  r.CollectedAt = time;
  r.System.CpuUsage = cpu;
  r.System.MemoryUsage = memory;
  r.Services.resize(2);
  return r;
}

std::deque<ScriptedResponse> answering(const std::deque<int>& statuses) {
  std::deque<ScriptedResponse> script;
  for (int status : statuses) script.push_back({.status = status});
  return script;
}

// A collection server that answers each post with the next answer of its
// script (200 once the script is spent) and remembers the collected_at of
// every report it accepted.
class ScriptedServer {
 public:
  // Takes bare statuses for the common case and wraps them in a Script. That separate type keeps
  // this constructor apart from the one taking whole responses, which a test needs to send
  // headers.
  explicit ScriptedServer(const std::deque<int>& statuses = {}) : ScriptedServer(Script{answering(statuses)}) {}
  struct Script {
    std::deque<ScriptedResponse> answers;
  };
  explicit ScriptedServer(Script script) : script_(std::move(script.answers)) {
    // The handler runs on the server's threads while the test reads accepted() from its own, so
    // script and list are touched only under the mutex.
    http_.handle([this](const RecordedRequest& request) {
      std::lock_guard lock(mutex_);
      ScriptedResponse answer;
      if (!script_.empty()) {
        answer = script_.front();
        script_.pop_front();
      }
      // Only a 200 counts as accepted; a refused report leaves no trace here, though posts() still
      // counts its request.
      if (answer.status == 200) accepted_.push_back(nlohmann::json::parse(request.body).at("collected_at"));
      return answer;
    });
  }

  // The empty argument after the log is the set of secrets to hide, which these tests do not need.
  // The backlog is moved in, so a test inspects it afterwards through the delivery.
  Delivery delivery(Backlog backlog, CapturedLog& log, DeliveryOptions options = {}) const {
    return Delivery(New(http_.url("/api"), "k"), std::move(backlog), log.log(), {}, std::move(options));
  }
  std::vector<std::string> accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  [[nodiscard]] std::size_t posts() const { return http_.requestCount(); }

 private:
  std::mutex mutex_;
  std::deque<ScriptedResponse> script_;
  std::vector<std::string> accepted_;
  HttpTestServer http_;  // last: its threads stop before the rest goes
};

// Each of the first three passes stops at t1, which meets the three 500s, so the held count climbs
// 1, 2, 3 with one post a pass. The fourth pass sends all four, and the re-sent line counts t4
// too, although it was never refused. 12.345 is logged with one decimal, as 12.3.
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

// With room for two, t3 pushes out t1 and t4 pushes out t2. The third failure therefore still says
// 2, and only t3 and t4 ever reach the server.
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
  // The first two 500s both go to t1, one in each of the first two passes. The third pass gets 200
  // for t1 and 500 for t2, which leaves t2 and t3 held: the count of 2 in the last line.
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

// The re-sent line appears only when a pass delivers more than the one report, so a first report
// that succeeds at once must not produce it.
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
  // JSON has no way to write NaN, so encoding this report fails before there is a body to post.
  broken.System.MemoryUsage = std::numeric_limits<double>::quiet_NaN();
  std::string scratch;
  // The expected reason is taken from the encoder itself, so the test checks that the message is
  // passed on unchanged without fixing its wording.
  const std::string why = payload::writeReport(broken, scratch).error().message;
  delivery.deliver(broken);
  EXPECT_EQ(server.posts(), 0u);
  // The backlog holds one report, so pushing t2 evicts the broken one. Had the bound been larger,
  // the broken report would have stayed first in line and failed again.
  delivery.deliver(report("t2"));
  EXPECT_THAT(captured.lines(), ElementsAre("전송 실패 (1건 보관, 복구 시 재전송): " + why,
                                            "전송 성공 (host=web-01, services=2, CPU 1.0%, MEM 2.0%)"));
  EXPECT_THAT(server.accepted(), ElementsAre("t2"));
}

// The prefixes are the syslog levels the journal reads at the start of a line: 3 is an error, 4 a
// warning, 6 information. A refused key ranks higher than a server that is busy, missing or
// unreachable.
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
    // Without a listener there is no status to report. Only the start of the line is compared, up
    // to the address, because the rest is the client's own wording.
    if (c.status == 0) {
      EXPECT_THAT(lines[0], StartsWith(failure + "Post \"" + refused + "\": "));
      continue;
    }
    EXPECT_EQ(lines[0], failure + "HTTP " + std::to_string(c.status));
    // The script is spent, so this pass gets 200s. Two re-sent reports show that t1 was kept even
    // after a 401 or 403.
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
  // The password is percent-encoded in the address, so the reason could repeat it encoded or
  // decoded; the search below covers both. The user name is not a secret and stays visible.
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
    // This backlog stands for the previous process. The block destroys it before the same
    // directory is opened again, and its reports are pushed but never delivered, so the files are
    // all that carries them over.
    Backlog first = openBacklog(dir, 120, captured.log());
    EXPECT_THAT(captured.lines(), ElementsAre("전송 버퍼 디렉터리 " + dir + " 사용 — 보관된 보고 0건을 불러왔습니다"));
    for (const char* time : {"t1", "t2", "t3"}) first.Push(report(time));
  }
  CapturedLog captured;
  ScriptedServer server;
  // The second opening keeps two reports, so loading deletes t1 and says so. The next push then
  // evicts t2 without a line of its own.
  Delivery delivery = server.delivery(openBacklog(dir, 2, captured.log()), captured);
  delivery.deliver(report("t4"));
  EXPECT_THAT(captured.lines(),
              ElementsAre("전송 버퍼 디렉터리 " + dir + " 사용 — 보관된 보고 2건을 불러왔습니다",
                          "보관 한도 2건 초과 — 오래된 보고 1건을 지웠습니다", "밀린 페이로드 2건 재전송 완료",
                          "전송 성공 (host=web-01, services=2, CPU 1.0%, MEM 2.0%)"));
  // The bound holds at the push too: t2 gave way to t4.
  EXPECT_THAT(server.accepted(), ElementsAre("t3", "t4"));
}

// A retry policy whose steady clock stands still until the test moves it and
// whose jitter is always `unit`.
struct StillClock {
  // The policy's clock functions capture this object, so moving now or wall also affects a policy
  // already handed to a delivery. The StillClock must therefore outlive that delivery.
  std::chrono::steady_clock::time_point now{};
  std::chrono::system_clock::time_point wall{};

  RetryPolicy policy(double unit, std::chrono::seconds cap = std::chrono::seconds{8}) {
    return RetryPolicy(std::chrono::seconds{1}, cap, [unit] { return unit; },
                       {.steady = [this] { return now; }, .wall = [this] { return wall; }});
  }
};

// The wait runs from the failed pass: 1 s after the first failure, 2 s after the second. t4
// arrives 1999 ms into the second wait and is only held; one more millisecond lets t5's pass go
// ahead. Posts add up to 7: one for each failed pass and five in the last. The second failure
// counts 3 held because t2 joined while waiting.
TEST(Delivery, AFailedPassHoldsOffDeliveryForTheWaitItLogsOnce) {
  CapturedLog captured;
  ScriptedServer server({500, 503});
  StillClock clock;
  Delivery delivery =
      server.delivery(Backlog(120), captured, {.retry = clock.policy(1.0), .resendPerPass = 0, .dropStatus = {}});
  delivery.deliver(report("t1"));
  delivery.deliver(report("t2"));  // still waiting: nothing posted, nothing logged
  clock.now += std::chrono::seconds{1};
  delivery.deliver(report("t3"));
  clock.now += std::chrono::milliseconds{1999};
  delivery.deliver(report("t4"));
  clock.now += std::chrono::milliseconds{1};
  delivery.deliver(report("t5"));
  EXPECT_THAT(captured.lines(),
              ElementsAre("전송 실패 (1건 보관, 복구 시 재전송): HTTP 500", "다음 전송 시도 1초 후 (연속 실패 1회)",
                          "전송 실패 (3건 보관, 복구 시 재전송): HTTP 503", "다음 전송 시도 2초 후 (연속 실패 2회)",
                          "밀린 페이로드 5건 재전송 완료", "전송 성공 (host=web-01, services=2, CPU 1.0%, MEM 2.0%)"));
  EXPECT_THAT(server.accepted(), ElementsAre("t1", "t2", "t3", "t4", "t5"));
  EXPECT_EQ(server.posts(), 7u);
}

// Whatever a pass leaves held reaches the disk before the pass ends: a
// report refused, and one not even tried while the policy waits; what is
// delivered in its own pass never costs a flush.
TEST(Delivery, APassFlushesToDiskOnlyWhatItLeavesHeld) {
  TempDir temp;
  CapturedLog captured;
  ScriptedServer server({500});
  StillClock clock;
  // The argument names the report field that identifies a flushed file, so the record reads t1 or
  // t2; a flush of the directory is recorded as "directory".
  RecordedSyncs syncs("collected_at");
  Delivery delivery = server.delivery(Backlog(120, *ReportStore::Open(temp.path(), syncs.fn()), captured.log()),
                                      captured, {.retry = clock.policy(1.0), .resendPerPass = 0, .dropStatus = {}});
  delivery.deliver(report("t1"));
  EXPECT_THAT(syncs.take(), ElementsAre("t1", "directory"));
  // The policy is still waiting, so t2 is held without a post. Its flush lists t2 alone: t1 is
  // already on disk and is not flushed again.
  delivery.deliver(report("t2"));
  EXPECT_THAT(syncs.take(), ElementsAre("t2", "directory"));
  clock.now += std::chrono::seconds{1};
  delivery.deliver(report("t3"));
  delivery.deliver(report("t4"));
  EXPECT_THAT(syncs.take(), ElementsAre());
  EXPECT_THAT(server.accepted(), ElementsAre("t1", "t2", "t3", "t4"));
}

TEST(Delivery, RetryAfterOnBusyAnswersLengthensTheWaitUpToTheCap) {
  using namespace std::chrono;
  struct Case {
    int status;
    std::string retryAfter;
    std::string wait;
  };
  StillClock clock;
  // Set seven seconds before the date used in one case below, so that an HTTP date turns into a
  // wait of 7 s.
  clock.wall = sys_days{year{1994} / November / day{6}} + hours{8} + minutes{49} + seconds{30};
  // Retry-After counts for 503 and 429, in seconds or as a date, and 100 is cut to the policy's
  // cap of 8. An unreadable value, or the header on a 500, leaves the policy's own wait, logged as
  // 1 second.
  for (const Case& c :
       {Case{503, "5", "5초"}, Case{429, "5", "5초"}, Case{503, "100", "8초"},
        Case{503, "Sun, 06 Nov 1994 08:49:37 GMT", "7초"}, Case{503, "soon", "1초"}, Case{500, "5", "1초"}}) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.retryAfter);
    CapturedLog captured;
    ScriptedServer server(ScriptedServer::Script{{{.status = c.status, .headers = {{"Retry-After", c.retryAfter}}}}});
    Delivery delivery =
        server.delivery(Backlog(120), captured, {.retry = clock.policy(0.0), .resendPerPass = 0, .dropStatus = {}});
    delivery.deliver(report("t1"));
    EXPECT_THAT(captured.lines(), ElementsAre("전송 실패 (1건 보관, 복구 시 재전송): HTTP " + std::to_string(c.status),
                                              "다음 전송 시도 " + c.wait + " 후 (연속 실패 1회)"));
  }
}

TEST(Delivery, PacingPostsAtMostOneMoreThanTheResendShareAPass) {
  struct Case {
    std::int64_t resendPerPass;
    std::vector<std::size_t> postsAfter;  // the server's post count after each pass from the fifth
    std::vector<std::string> lines;
  };
  const std::string success = "전송 성공 (host=web-01, services=2, CPU 1.0%, MEM 2.0%)";
  // Four failed passes cost one post each. With a share of 2, the fifth pass posts three of the
  // five held reports (7 in all) and the sixth the remaining two plus t6 (10). The largest share
  // must behave as no limit, even though one more than it does not fit in the type.
  for (const Case& c :
       {Case{2,
             {7, 10},
             {"밀린 페이로드 3건 재전송 — 2건은 다음 주기에 이어 보냅니다", "밀린 페이로드 3건 재전송 완료", success}},
        Case{std::numeric_limits<std::int64_t>::max(), {9, 10}, {"밀린 페이로드 5건 재전송 완료", success, success}}}) {
    SCOPED_TRACE(c.resendPerPass);
    CapturedLog captured;
    ScriptedServer server({500, 500, 500, 500});
    Delivery delivery = server.delivery(Backlog(120), captured, {.resendPerPass = c.resendPerPass, .dropStatus = {}});
    for (const char* time : {"t1", "t2", "t3", "t4"}) delivery.deliver(report(time));
    std::vector<std::size_t> posts;
    for (const char* time : {"t5", "t6"}) {
      delivery.deliver(report(time));
      posts.push_back(server.posts());
    }
    EXPECT_EQ(posts, c.postsAfter);
    auto lines = captured.lines();
    // Skips the four failure lines, one for each of the first passes; no retry policy is given, so
    // no wait is logged between them.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), c.lines);
    EXPECT_THAT(server.accepted(), ElementsAre("t1", "t2", "t3", "t4", "t5", "t6"));
  }
}

// A report answered with a listed status leaves the backlog, its stored copy
// kept aside, and the next one goes out in the same pass; unlisted, the same
// answer is retried like any other failure.
TEST(Delivery, AReportAnsweredWithADroppedStatusIsSetAsideOnce) {
  struct Case {
    std::set<long> dropStatus;
    std::vector<std::string> lines;
    std::size_t asideFiles;
  };
  const std::string success = "전송 성공 (host=web-01, services=2, CPU 1.0%, MEM 2.0%)";
  // In both cases t1 meets the 500 and then the 413. Listed, it is dropped and t2 goes out in the
  // same pass, so the server's first accepted report is t2. Unlisted, the 413 ends the pass with
  // two held, and t1 is accepted first on the third.
  for (const Case& c :
       {Case{{400, 413},
             {"전송 실패 (1건 보관, 복구 시 재전송): HTTP 500", droppedLine(413, "t1"), success, success},
             1},
        Case{{},
             {"전송 실패 (1건 보관, 복구 시 재전송): HTTP 500", "전송 실패 (2건 보관, 복구 시 재전송): HTTP 413",
              "밀린 페이로드 3건 재전송 완료", success},
             0}}) {
    SCOPED_TRACE(c.asideFiles);
    TempDir temp;
    const std::string dir = temp.path() + "/backlog";
    CapturedLog captured;
    ScriptedServer server({500, 413});
    Backlog backlog = openBacklog(dir, 120, captured.log());
    DeliveryOptions options;
    options.dropStatus = c.dropStatus;
    Delivery delivery = server.delivery(std::move(backlog), captured, std::move(options));
    for (const char* time : {"t1", "t2", "t3"}) delivery.deliver(report(time));
    auto lines = captured.lines();
    // The first line is the one openBacklog writes about the directory.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.lines);
    EXPECT_EQ(server.accepted().front(), c.asideFiles == 0 ? "t1" : "t2");
    std::size_t aside = 0;
    // With an error code the iterator does not throw when the folder is absent; the loop simply
    // runs zero times, which is what the unlisted case expects.
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/damaged", missing)) {
      EXPECT_EQ(nlohmann::json::parse(std::ifstream(entry.path())).at("collected_at"), "t1");
      ++aside;
    }
    EXPECT_EQ(aside, c.asideFiles);
  }
}

}  // namespace
}  // namespace verdanth::sender
