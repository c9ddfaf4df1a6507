// MySQLConnection against servers that misbehave in ways a real one will
// not on cue: one that never answers, one scripted.

#include "internal/platform/sql/sql_mysql.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/loopback_listener.h"

namespace verdanth::platform {
namespace {

using namespace std::chrono_literals;

Result<MySQLConnection> connect(const std::string& dsn) {
  auto settings = parseMySQLDSN(dsn);
  if (!settings) return std::unexpected(settings.error());
  return MySQLConnection::open(*settings, Deadline::after(4000ms));
}

TEST(MySQLConnectionHung, TimeoutsOfTheStringShortenTheDeadline) {
  testsupport::LoopbackListener silent;
  std::string address = "127.0.0.1:" + std::to_string(silent.port());
  for (const char* options : {"timeout=300ms", "readTimeout=300ms"}) {
    auto started = std::chrono::steady_clock::now();
    auto hung = connect("u:p@tcp(" + address + ")/?" + options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << options;
    ASSERT_FALSE(hung) << options;
    EXPECT_EQ(hung.error().message, "connect to " + address + ": i/o timeout") << options;
  }
}

// A server that greets every connection with a handshake asking for the
// given authentication method, without TLS, and answers every packet after
// that with OK. It keeps every byte clients send.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string authMethod) : authMethod_(std::move(authMethod)) {
    thread_ = std::thread([this] { serve(); });
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer() {
    ::shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }

  [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(listener_.port()); }
  [[nodiscard]] std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  static void sendPacket(int fd, std::uint8_t sequence, const std::string& payload) {
    std::string packet;
    packet.push_back(static_cast<char>(payload.size() & 0xFF));
    packet.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
    packet.push_back(static_cast<char>((payload.size() >> 16) & 0xFF));
    packet.push_back(static_cast<char>(sequence));
    packet += payload;
    static_cast<void>(::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL));
  }

  [[nodiscard]] std::string greeting() const {
    using namespace std::string_literals;
    std::string p = "\x0a"s + "5.5.5-10.11.0-scripted"s + '\0';
    p += "\x01\x00\x00\x00"s;              // connection id
    p += "abcdefgh"s + '\0';               // first part of the challenge, filler
    p += "\x01\xa2"s;                      // protocol 4.1, secure connection, transactions; no TLS
    p += "\x21\x02\x00"s;                  // character set, status
    p += "\x08\x00"s;                      // plugin authentication
    p += "\x15"s + std::string(10, '\0');  // challenge length, reserved
    p += "ijklmnopqrst"s + '\0';           // rest of the challenge
    return p + authMethod_ + '\0';
  }

  void serve() {
    for (;;) {
      int client = ::accept(listener_.fd(), nullptr, nullptr);
      if (client < 0) return;
      sendPacket(client, 0, greeting());
      char buffer[4096];
      for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
        {
          std::lock_guard lock(mutex_);
          received_.append(buffer, static_cast<std::size_t>(n));
        }
        auto sequence = static_cast<std::uint8_t>(n >= 4 ? buffer[3] + 1 : 1);
        sendPacket(client, sequence, std::string("\x00\x00\x00\x02\x00\x00\x00", 7));
      }
      ::close(client);
    }
  }

  std::string authMethod_;
  testsupport::LoopbackListener listener_;
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

TEST(MySQLConnectionScripted, NeverSendsThePasswordInClearUnlessAllowed) {
  const std::string password = "Cl3arT3xt-Secret";
  ScriptedServer server("mysql_clear_password");
  std::string dsn = "monitor:" + password + "@tcp(" + server.address() + ")/";

  auto refused = connect(dsn);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Authentication plugin 'mysql_clear_password' couldn't be found in restricted_auth plugin list.");
  EXPECT_EQ(server.received().find(password), std::string::npos);

  auto allowed = connect(dsn + "?allowCleartextPasswords=true");
  EXPECT_TRUE(allowed) << allowed.error().message;
  EXPECT_NE(server.received().find(password), std::string::npos);
}

TEST(MySQLConnectionScripted, ServerWithoutTlsFailsEveryOptionThatRequiresIt) {
  ScriptedServer server("mysql_native_password");
  std::string dsn = "monitor:secret@tcp(" + server.address() + ")/?tls=";
  struct Case {
    const char* tls;
    const char* error;  // empty: connects in clear
  };
  const Case cases[] = {
      {"true", "TLS/SSL error: SSL is required, but the server does not support it"},
      {"skip-verify", "TLS required, but the server does not offer it"},
      {"preferred", ""},
      {"false", ""},
  };
  for (const Case& c : cases) {
    auto connection = connect(dsn + c.tls);
    if (*c.error == '\0') {
      ASSERT_TRUE(connection) << c.tls << ": " << connection.error().message;
      EXPECT_TRUE(connection->ping(Deadline::after(4000ms))) << c.tls;
    } else {
      ASSERT_FALSE(connection) << c.tls;
      EXPECT_EQ(connection.error().message, c.error) << c.tls;
    }
  }
}

}  // namespace
}  // namespace verdanth::platform
