// The built agent sparing a failing server: back-off, Retry-After, paced
// re-sends and reports the server never takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/agent_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using testsupport::AgentProcess;
using testsupport::HttpTestServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedResponse;
using testsupport::TempDir;

// A receiver that answers each post as `answer` decides from the posts
// before it, and remembers when each came, its collected_at and its status.
class Receiver {
 public:
  struct Post {
    steady_clock::time_point at;
    std::string collectedAt;
    int status = 0;
  };
  using Answer = std::function<ScriptedResponse(const std::vector<Post>& before)>;

  explicit Receiver(Answer answer) : answer_(std::move(answer)) {
    server_.handle([this](const RecordedRequest& request) {
      std::lock_guard lock(mutex_);
      ScriptedResponse reply = answer_(posts_);
      posts_.push_back({steady_clock::now(), nlohmann::json::parse(request.body).at("collected_at"), reply.status});
      return reply;
    });
  }

  [[nodiscard]] std::string url() const { return server_.url("/api/v1/host/metrics"); }
  std::vector<Post> posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  std::vector<std::string> accepted() {
    std::vector<std::string> out;
    for (const Post& post : posts()) {
      if (post.status == 200) out.push_back(post.collectedAt);
    }
    return out;
  }
  // Polls until ready holds or the limit passes.
  bool waitUntil(const std::function<bool(Receiver&)>& ready, std::chrono::seconds limit) {
    const auto deadline = steady_clock::now() + limit;
    while (!ready(*this)) {
      if (steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

 private:
  Answer answer_;
  std::mutex mutex_;
  std::vector<Post> posts_;
  HttpTestServer server_;  // last: its threads stop before the rest goes
};

std::time_t secondsOf(const std::string& collectedAt) {
  std::tm tm{};
  strptime(collectedAt.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  return timegm(&tm);
}

// Every pass's report once, oldest first: collected_at only grows, by no
// more than a pass or two (a missing report would leave a wider gap).
void expectEveryReportOnceInOrder(const std::vector<std::string>& accepted) {
  ASSERT_FALSE(accepted.empty());
  for (std::size_t i = 1; i < accepted.size(); ++i) {
    const auto step = secondsOf(accepted[i]) - secondsOf(accepted[i - 1]);
    EXPECT_TRUE(step >= 1 && step <= 3) << accepted[i - 1] << " then " << accepted[i];
  }
}

std::size_t countFailed(const std::vector<Receiver::Post>& posts) {
  return static_cast<std::size_t>(std::count_if(posts.begin(), posts.end(), [](auto& p) { return p.status != 200; }));
}

TEST(FleetDelivery, BacksOffDuringAnOutageThenDeliversEveryReportOnce) {
  const auto start = steady_clock::now();
  const auto outage = 20s;
  Receiver receiver(
      [&](const auto&) { return ScriptedResponse{.status = steady_clock::now() - start < outage ? 503 : 200}; });
  TempDir dir;
  AgentProcess agent(testsupport::reportingEnvironment(receiver.url(), {"SEND_RETRY_MAX_SEC=8"}), dir.path());
  // Once the server is back, the first pass allowed in drains everything.
  ASSERT_TRUE(receiver.waitUntil(
      [&](Receiver& r) {
        auto posts = r.posts();
        return std::count_if(posts.begin(), posts.end(),
                             [&](auto& p) { return p.at - start > outage && p.status == 200; }) >= 25;
      },
      45s));
  agent.stop();
  const auto posts = receiver.posts();
  const std::size_t attempts = countFailed(posts);
  EXPECT_GE(attempts, 3u);
  EXPECT_LE(attempts, 10u);
  EXPECT_EQ(posts.front().collectedAt, receiver.accepted().front()) << "the first report was lost";
  expectEveryReportOnceInOrder(receiver.accepted());
}

std::string httpDate(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// The first post is answered 503 with a Retry-After, every later one 200:
// the second post comes once the asked wait, capped, is over.
TEST(FleetDelivery, RetryAfterDelaysTheNextAttemptUpToTheCap) {
  struct Case {
    std::string name;
    std::function<std::string()> retryAfter;
    std::chrono::milliseconds earliest, latest;
  };
  const std::vector<Case> cases = {
      {"seconds", [] { return std::string("4"); }, 3800ms, 6500ms},
      {"date", [] { return httpDate(std::chrono::system_clock::now() + 6s); }, 4800ms, 7500ms},
      {"capped", [] { return std::string("3600"); }, 5800ms, 8500ms},
  };
  std::vector<std::unique_ptr<Receiver>> receivers;
  std::vector<std::unique_ptr<AgentProcess>> agents;
  TempDir dir;
  for (const Case& c : cases) {
    receivers.push_back(std::make_unique<Receiver>([&c](const std::vector<Receiver::Post>& before) {
      if (!before.empty()) return ScriptedResponse{};
      return ScriptedResponse{.status = 503, .headers = {{"Retry-After", c.retryAfter()}}};
    }));
    agents.push_back(std::make_unique<AgentProcess>(
        testsupport::reportingEnvironment(receivers.back()->url(), {"SEND_RETRY_MAX_SEC=6"}), dir.path()));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(receivers[i]->waitUntil([](Receiver& r) { return r.posts().size() >= 2; }, 15s));
    const auto posts = receivers[i]->posts();
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(posts[1].at - posts[0].at);
    EXPECT_GE(gap, cases[i].earliest);
    EXPECT_LE(gap, cases[i].latest);
    EXPECT_EQ(posts[1].collectedAt, posts[0].collectedAt);
  }
}

// Posts grouped into passes: the agent sleeps a second between passes and
// posts a pass's reports back to back.
std::vector<std::size_t> postsPerPass(const std::vector<Receiver::Post>& posts) {
  std::vector<std::size_t> passes;
  for (std::size_t i = 0; i < posts.size(); ++i) {
    if (i == 0 || posts[i].at - posts[i - 1].at > 500ms) passes.push_back(0);
    ++passes.back();
  }
  return passes;
}

TEST(FleetDelivery, PacedResendsPostAtMostOneMoreThanTheShareAPass) {
  Receiver receiver([](const auto& before) { return ScriptedResponse{.status = before.size() < 6 ? 503 : 200}; });
  TempDir dir;
  AgentProcess agent(testsupport::reportingEnvironment(receiver.url(), {"SEND_RESEND_PER_PASS=2"}), dir.path());
  // Six passes fail; the next three drain their six reports with their own.
  ASSERT_TRUE(receiver.waitUntil([](Receiver& r) { return r.accepted().size() >= 10; }, 25s));
  agent.stop();
  const auto passes = postsPerPass(receiver.posts());
  EXPECT_EQ(*std::max_element(passes.begin(), passes.end()), 3u) << ::testing::PrintToString(passes);
  EXPECT_EQ(receiver.posts().front().collectedAt, receiver.accepted().front());
  expectEveryReportOnceInOrder(receiver.accepted());
}

// The first report is answered 413. Listed, it is offered once and kept
// aside on disk while later reports flow; unlisted, it is retried.
TEST(FleetDelivery, AReportAnsweredWithADroppedStatusIsOfferedOnce) {
  struct Case {
    std::string dropStatus;
    std::size_t offers;  // of the first report
    std::size_t aside;   // files in damaged/
  };
  const std::vector<Case> cases = {{"SEND_DROP_STATUS=413", 1, 1}, {"SEND_DROP_STATUS=", 2, 0}};
  std::vector<std::unique_ptr<Receiver>> receivers;
  std::vector<std::unique_ptr<AgentProcess>> agents;
  TempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    receivers.push_back(std::make_unique<Receiver>(
        [](const auto& before) { return ScriptedResponse{.status = before.empty() ? 413 : 200}; }));
    const std::string buffer = dir.path() + "/backlog" + std::to_string(i);
    agents.push_back(std::make_unique<AgentProcess>(
        testsupport::reportingEnvironment(receivers.back()->url(), {cases[i].dropStatus, "SEND_BUFFER_DIR=" + buffer}),
        dir.path()));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].dropStatus);
    ASSERT_TRUE(receivers[i]->waitUntil([](Receiver& r) { return r.accepted().size() >= 3; }, 15s));
    agents[i]->stop();
    const auto posts = receivers[i]->posts();
    const std::string first = posts.front().collectedAt;
    EXPECT_EQ(std::count_if(posts.begin(), posts.end(), [&](auto& p) { return p.collectedAt == first; }),
              static_cast<long>(cases[i].offers));
    std::size_t aside = 0;
    std::error_code missing;
    for (const auto& entry :
         std::filesystem::directory_iterator(dir.path() + "/backlog" + std::to_string(i) + "/damaged", missing)) {
      EXPECT_EQ(nlohmann::json::parse(std::ifstream(entry.path())).at("collected_at"), first);
      ++aside;
    }
    EXPECT_EQ(aside, cases[i].aside);
    expectEveryReportOnceInOrder(receivers[i]->accepted());
  }
}

}  // namespace
}  // namespace verdanth
