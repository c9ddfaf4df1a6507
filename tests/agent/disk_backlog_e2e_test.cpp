// The built agent with SEND_BUFFER_DIR: killed at random moments, on a full
// file system, and beside a second agent.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "tests/support/agent_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::HttpTestServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedResponse;
using testsupport::TempDir;

std::vector<std::string> environmentFor(const HttpTestServer& receiver, const std::string& dir) {
  return testsupport::reportingEnvironment(receiver.url("/api/v1/host/metrics"), {"SEND_BUFFER_DIR=" + dir});
}

// Each log line without its date-time prefix.
std::vector<std::string> messages(const std::string& err) {
  std::vector<std::string> out;
  for (std::size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(err.substr(start + 20, end - start - 20));
  }
  return out;
}

// Reads the agent's log until it holds text or the limit passes.
bool waitForLog(AgentProcess& agent, const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (agent.err().find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    agent.readStderrLines(static_cast<int>(messages(agent.err()).size()) + 1, left);
  }
  return true;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A receiver that refuses some reports at random and remembers each answer.
class CountingReceiver {
 public:
  explicit CountingReceiver(unsigned seed) : random_(seed) {
    server_.handle([this](const RecordedRequest& request) {
      std::lock_guard lock(mutex_);
      bool accept = !refuseSome_ || std::bernoulli_distribution(0.6)(random_);
      answered_.push_back({request.body, accept});
      return ScriptedResponse{.status = accept ? 200 : 500};
    });
  }
  void acceptAll() { refuseSome_ = false; }
  struct Answered {
    std::string body;
    bool accepted;
  };
  std::vector<Answered> answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  const HttpTestServer& server() const { return server_; }

 private:
  std::mutex mutex_;
  std::mt19937 random_;
  std::vector<Answered> answered_;
  std::atomic<bool> refuseSome_ = true;
  HttpTestServer server_;  // last: its threads stop before the rest goes
};

TEST(DiskBacklogAgent, KilledAtRandomMomentsLosesNothingAndRepeatsOnlyWhatWasInFlight) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  CountingReceiver receiver(seed);
  TempDir temp;
  const std::string dir = temp.path() + "/backlog";
  std::mt19937 random(seed);
  constexpr int kKills = 8;
  for (int kill = 0; kill < kKills; ++kill) {
    AgentProcess agent(environmentFor(receiver.server(), dir), temp.path());
    agent.readStderrLines(1000, std::chrono::milliseconds(std::uniform_int_distribution(500, 2800)(random)));
    agent.stop();  // SIGKILL
  }
  receiver.acceptAll();
  {
    AgentProcess agent(environmentFor(receiver.server(), dir), temp.path());
    ASSERT_TRUE(waitForLog(agent, "전송 성공 (", 10s)) << agent.err();
    agent.stop();
  }

  std::map<std::string, std::string> bodyAt;  // collected_at -> bytes
  std::map<std::string, int> acceptedAt;
  std::string lastAccepted;
  int accepted = 0;
  for (const auto& answer : receiver.answered()) {
    const std::string at = nlohmann::json::parse(answer.body).at("collected_at");
    auto [known, fresh] = bodyAt.emplace(at, answer.body);
    EXPECT_EQ(known->second, answer.body) << "a report sent again with other bytes: " << at;
    if (!answer.accepted) continue;
    ++accepted;
    ++acceptedAt[at];
    EXPECT_GE(at, lastAccepted) << "accepted out of order";
    lastAccepted = at;
  }
  for (const auto& [at, body] : bodyAt) EXPECT_EQ(acceptedAt.count(at), 1u) << "never accepted: " << at;
  // Each kill can catch one report accepted but not yet removed.
  EXPECT_LE(accepted - static_cast<int>(acceptedAt.size()), kKills);
  EXPECT_GE(acceptedAt.size(), 3u) << "too few reports to show anything";
  // Nothing is left to send; aside lie only writes that a kill cut short.
  for (const auto& name : entries(dir)) EXPECT_TRUE(name == ".lock" || name == "damaged") << name;
  if (std::filesystem::exists(dir + "/damaged")) {
    for (const auto& name : entries(dir + "/damaged")) EXPECT_TRUE(name.ends_with(".tmp")) << name;
  }
}

// A small tmpfs mounted over a directory, unmounted on the way out.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& path, const char* size) : path_(path) {
    ::mkdir(path.c_str(), 0700);
    std::string options = std::string("size=") + size + ",mode=0700";
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) error_ = std::strerror(errno);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs() {
    if (error_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::string error_;
};

TEST(DiskBacklogAgent, AFullFileSystemCostsNoPassAndStoringResumesOnceThereIsRoom) {
  TempDir temp;
  const std::string dir = temp.path() + "/small";
  // Two pages: room for two reports, a tmpfs file taking at least one.
  SmallTmpfs tmpfs(dir, "8k");
  if (!tmpfs.error().empty()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << tmpfs.error();
  HttpTestServer receiver;
  receiver.respondInOrder({{.status = 500}, {.status = 500}, {.status = 500}, {.status = 200}});
  AgentProcess agent(environmentFor(receiver, dir), temp.path());
  // Storing resumes in the pass after the one that emptied the backlog; that
  // pass's success line is the ninth.
  agent.readStderrLines(9, 15s);
  agent.stop();

  auto lines = messages(agent.err());
  ASSERT_GE(lines.size(), 9u) << agent.err();
  EXPECT_EQ(lines[0], "전송 버퍼 디렉터리 " + dir + " 사용 — 보관된 보고 0건을 불러왔습니다");
  EXPECT_EQ(lines[1], "전송 실패 (1건 보관, 복구 시 재전송): HTTP 500");
  EXPECT_EQ(lines[2], "전송 실패 (2건 보관, 복구 시 재전송): HTTP 500");
  EXPECT_TRUE(lines[3].starts_with("보고 저장 실패 (")) << lines[3];
  EXPECT_NE(lines[3].find("No space left on device"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], "전송 실패 (3건 보관, 복구 시 재전송): HTTP 500");
  EXPECT_EQ(lines[5], "밀린 페이로드 4건 재전송 완료");
  EXPECT_TRUE(lines[6].starts_with("전송 성공 (")) << lines[6];
  EXPECT_EQ(lines[7], "보고 저장 재개 (" + dir + ")");
  EXPECT_TRUE(lines[8].starts_with("전송 성공 (")) << lines[8];
  EXPECT_EQ(receiver.requestCount(), 8u);
}

TEST(DiskBacklogAgent, ASecondAgentOnAHeldDirectoryReportsFromMemory) {
  HttpTestServer receiver;
  TempDir temp;
  const std::string dir = temp.path() + "/backlog";
  AgentProcess first(environmentFor(receiver, dir), temp.path());
  ASSERT_TRUE(waitForLog(first, "보관된 보고 0건을 불러왔습니다", 5s)) << first.err();
  AgentProcess second(environmentFor(receiver, dir), temp.path());
  const std::string held = "전송 버퍼 디렉터리 " + dir + " 다른 에이전트가 사용 중 — 메모리에만 보관합니다";
  ASSERT_TRUE(waitForLog(second, "전송 성공 (", 5s)) << second.err();
  second.stop();
  first.stop();
  auto lines = messages(second.err());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], held);
  EXPECT_TRUE(lines[1].starts_with("전송 성공 (")) << lines[1];
}

}  // namespace
}  // namespace verdanth
