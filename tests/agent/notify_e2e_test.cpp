// The built agent under a service manager that listens on NOTIFY_SOCKET:
// the test binds the datagram socket itself and reads what the agent says
// there (ready once, first; a status after each pass; watchdog pings between
// passes when the watchdog is this process's).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "internal/platform/os/file.h"
#include "tests/support/agent_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::HttpTestServer;
using testsupport::TempDir;

// A datagram socket bound to NOTIFY_SOCKET's name: a path, or "@" and an
// abstract name.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& name) : socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name.front() == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    bound_ = ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
  }

  [[nodiscard]] bool bound() const { return bound_; }

  // Every message until `statuses` STATUS messages came or the limit passed.
  std::vector<std::string> readUntilStatuses(std::size_t statuses, std::chrono::milliseconds limit) {
    std::vector<std::string> messages;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto counted = [&] { return std::ranges::count_if(messages, isStatus); };
    while (static_cast<std::size_t>(counted()) < statuses && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{socket_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
      if (got > 0) messages.emplace_back(buffer, static_cast<std::size_t>(got));
    }
    return messages;
  }

  static bool isStatus(const std::string& message) { return message.starts_with("STATUS="); }

 private:
  platform::UniqueFd socket_;
  bool bound_ = false;
};

struct Case {
  std::string socketName;   // as NOTIFY_SOCKET holds it
  std::string watchdogPid;  // empty: unset
  bool pings;
};

// Each pass's report is refused twice, then taken: with a bound of one
// report, the second and third pushes each drop one. A watchdog of 0.3 s
// wants a ping every 0.15 s, so passes a second apart have several between
// them.
TEST(AgentNotify, ReadyFirstThenAStatusAfterEachPassAndPingsBetween) {
  TempDir dir;
  const Case cases[] = {
      {dir.path() + "/notify", "", true},
      {"@verdanth-notify-test-" + std::to_string(::getpid()), "1", false},  // another process's watchdog
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.socketName);
    NotifySocket manager(c.socketName);
    ASSERT_TRUE(manager.bound()) << std::strerror(errno);
    HttpTestServer receiver;
    std::atomic<int> seen{0};
    receiver.handle([&](const testsupport::RecordedRequest&) {
      return testsupport::ScriptedResponse{.status = ++seen <= 2 ? 503 : 200};
    });
    std::vector<std::string> settings{"NOTIFY_SOCKET=" + c.socketName, "WATCHDOG_USEC=300000", "SEND_BUFFER_MAX=1"};
    if (!c.watchdogPid.empty()) settings.push_back("WATCHDOG_PID=" + c.watchdogPid);
    AgentProcess agent(testsupport::reportingEnvironment(receiver.url("/api/v1/host/metrics"), settings), dir.path());

    const std::vector<std::string> messages = manager.readUntilStatuses(3, 20s);
    ASSERT_FALSE(messages.empty()) << agent.err();
    EXPECT_EQ(messages.front(), "READY=1");
    EXPECT_EQ(std::ranges::count(messages, std::string("READY=1")), 1);

    std::vector<std::string> statuses;
    std::ranges::copy_if(messages, std::back_inserter(statuses), NotifySocket::isStatus);
    ASSERT_EQ(statuses.size(), 3u) << agent.err();
    EXPECT_EQ(statuses[0], "STATUS=마지막 전송 없음, 보관 1건, 한도 초과로 버림 0건");
    EXPECT_EQ(statuses[1], "STATUS=마지막 전송 없음, 보관 1건, 한도 초과로 버림 1건");
    EXPECT_TRUE(
        std::regex_match(statuses[2], std::regex("STATUS=마지막 전송 \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ, "
                                                 "보관 0건, 한도 초과로 버림 2건")))
        << statuses[2];

    // Between the second and third status: a second of sleep.
    const auto second = std::ranges::find(messages, statuses[1]);
    const auto third = std::ranges::find(messages, statuses[2]);
    const auto pings = std::count(second, third, std::string("WATCHDOG=1"));
    if (c.pings) {
      EXPECT_GE(pings, 3);
    } else {
      EXPECT_EQ(std::ranges::count(messages, std::string("WATCHDOG=1")), 0);
    }
    for (const std::string& message : messages) {
      EXPECT_TRUE(message == "READY=1" || message == "WATCHDOG=1" || NotifySocket::isStatus(message)) << message;
    }
  }
}

}  // namespace
}  // namespace verdanth
