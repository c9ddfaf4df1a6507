/*
 * Runs Conn against real loopback sockets: dialing, buffered reads and writes, each bounded by a
 * Deadline. Listeners take the connects, a small DNS server answers or keeps silent, and a
 * TcpTestServer plays the peer's script once dialScript has connected. Failures are compared by
 * their message, which names the operation and the peer, and often by errno, where 0 goes with
 * errors such as an early end or a malformed address. The time bounds are loose, as they are there
 * to catch a hang, not to measure speed.
 */
#include "internal/platform/net/conn.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "internal/platform/net/net.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/tcp_test_server.h"
#include "tests/support/test_dns_server.h"

namespace verdanth::platform {
namespace {

using namespace std::chrono_literals;
using testsupport::TcpTestServer;
using testsupport::TestDnsServer;

// Something listening on ::1 that never accepts: enough for a connect.
class V6Listener {
 public:
  // The port is left at 0 in the address, so the kernel picks a free one and getsockname reads it
  // back. If any step fails, port_ stays 0, which the test checks before dialing.
  V6Listener() : fd_(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_.get(), 16) == 0 &&
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin6_port);
    }
  }
  [[nodiscard]] int port() const { return port_; }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

TEST(ConnDial, ReachesEveryAddressForm) {
  testsupport::LoopbackListener v4;
  V6Listener v6;
  ASSERT_NE(v6.port(), 0) << "no IPv6 loopback";
  std::string p4 = std::to_string(v4.port());
  // The name's first address refuses (nothing listens on 127.0.0.2), the
  // second accepts: every address is tried in order.
  TestDnsServer dns({{"db.test", {"127.0.0.2", "127.0.0.1"}}});
  for (const std::string& address :
       {"127.0.0.1:" + p4, "[::1]:" + std::to_string(v6.port()), "localhost:" + p4, "db.test:" + p4}) {
    auto conn = Conn::dialTcp(address, Deadline::after(2s), {.servers = dns.servers()});
    ASSERT_TRUE(conn) << address << ": " << conn.error().message;
    // The peer is the address as it was given, "db.test:..." included, not the numeric address
    // that finally accepted.
    EXPECT_EQ(conn->peer(), address);
  }
}

// Malformed addresses fail before any connect and unknown names fail in the lookup; both carry
// code 0. A refused connect is the one case here with an errno.
TEST(ConnDial, FailuresNameThePeerAndCarryTheErrno) {
  std::string refused = std::to_string(testsupport::unusedLoopbackPort());
  TestDnsServer dns(TestDnsServer::Records{});
  ResolverConfig resolver{.servers = dns.servers()};
  struct Case {
    const char* name;
    Result<Conn> result;
    std::string message;
    int code;
  };
  std::vector<Case> cases;
  cases.push_back({"refused", Conn::dialTcp("127.0.0.1:" + refused, Deadline::after(2s)),
                   "connect to 127.0.0.1:" + refused + ": Connection refused", ECONNREFUSED});
  cases.push_back(
      {"missing port", Conn::dialTcp("localhost", Deadline::after(2s)), "address localhost: missing port", 0});
  cases.push_back(
      {"bad port", Conn::dialTcp("localhost:redis", Deadline::after(2s)), "address localhost:redis: invalid port", 0});
  cases.push_back({"unknown name", Conn::dialTcp("nowhere.test:80", Deadline::after(2s), resolver),
                   "lookup nowhere.test: Name or service not known", 0});
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error().message, c.message) << c.name;
    EXPECT_EQ(c.result.error().code, c.code) << c.name;
  }
}

TEST(ConnDial, GivesUpAtTheDeadline) {
  // A listener that never accepts, with its backlog filled: further
  // connection attempts get no answer at all.
  testsupport::LoopbackListener listener(0);
  // These sockets must stay open until the end of the test: closing them would give up the places
  // they hold in the backlog.
  std::vector<UniqueFd> held;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so that connect returns at once even when the backlog is already full; a
    // blocking one could hang the setup itself.
    held.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(held.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  TestDnsServer silent(TestDnsServer::Silent{});
  std::string full = "127.0.0.1:" + std::to_string(listener.port());
  struct Case {
    std::string address, message;
  };
  // One case stalls in the connect and the other in the lookup, since the DNS server never
  // replies. Both must stop at the same 300 ms deadline, and the message tells which phase ran out
  // of time.
  for (const Case& c : std::vector<Case>{{full, "connect to " + full + ": timed out"},
                                         {"hang.test:80", "lookup hang.test: timed out"}}) {
    auto started = std::chrono::steady_clock::now();
    auto conn = Conn::dialTcp(c.address, Deadline::after(300ms), {.servers = silent.servers()});
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(conn) << c.address;
    EXPECT_EQ(conn.error().message, c.message);
    EXPECT_EQ(conn.error().code, ETIMEDOUT);
    EXPECT_LT(waited, 3s);
  }
}

// The free function takes a plain timeout instead of a Deadline, and must report a refused connect
// with the same text and errno as Conn::dialTcp.
TEST(DialTcp, KeepsTheProbesTexts) {
  std::string refused = "127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort());
  auto conn = dialTcp(refused, 2s);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message, "connect to " + refused + ": Connection refused");
  EXPECT_EQ(conn.error().code, ECONNREFUSED);
}

// A client connected to a scripted server.
Conn dialScript(const TcpTestServer& server) {
  auto conn = Conn::dialTcp(server.address(), Deadline::after(2s));
  // Throws because gtest's ASSERT macros need a function returning void; the exception still fails
  // the calling test.
  if (!conn) throw std::runtime_error(conn.error().message);
  return std::move(*conn);
}

TEST(ConnRead, LinesThroughTheBuffer) {
  struct Case {
    const char* name;
    std::vector<std::string> sent;  // one write each, then the server closes
    // The limit counts the line feed: "abc\n" fits into 4 bytes, "abcd\n" does not.
    std::size_t limit;
    std::vector<std::string> lines;
    std::string error;  // of the read after those lines
  };
  std::string longLine(5000, 'x');
  std::vector<Case> cases{
      {"two lines in one write", {"+OK\r\n$3\r\nabc"}, 64, {"+OK\r\n", "$3\r\n"}, "unexpected EOF"},
      {"a line in pieces", {"$12", "34\r", "\nx"}, 64, {"$1234\r\n"}, "unexpected EOF"},
      {"a line of exactly the limit", {"abc\n"}, 4, {"abc\n"}, "unexpected EOF"},
      {"a line past the limit", {"abcd\n"}, 4, {}, "line longer than 4 bytes"},
      {"a line longer than one buffer", {longLine + "\n"}, 8192, {longLine + "\n"}, "unexpected EOF"},
      {"no line feed before the end", {"partial"}, 64, {}, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    TcpTestServer server([&](TcpTestServer::Connection& peer) {
      for (const std::string& piece : c.sent) {
        peer.write(piece);
        // The pause lets each piece reach the client separately, so "$12", "34\r" and "\nx" have
        // to be joined across several reads.
        peer.pause(20ms);
      }
    });
    Conn conn = dialScript(server);
    for (const std::string& expected : c.lines) {
      auto line = conn.readLine(c.limit, Deadline::after(2s));
      ASSERT_TRUE(line) << c.name << ": " << line.error().message;
      EXPECT_EQ(*line, expected) << c.name;
    }
    // One read past the expected lines: bytes left without a line feed, such as "abc" or
    // "partial", must give an error and not a short line.
    auto last = conn.readLine(c.limit, Deadline::after(2s));
    ASSERT_FALSE(last) << c.name << ": " << *last;
    EXPECT_EQ(last.error().message, "read " + server.address() + ": " + c.error) << c.name;
  }
}

// The first write carries the header and "hel" together, so reading the header can pull payload
// bytes into the buffer. readFull has to hand those out first and take just the remaining "lo"
// from the socket.
TEST(ConnRead, BufferedBytesComeBeforeTheSocket) {
  TcpTestServer server(
      [](TcpTestServer::Connection& peer) { peer.write("$5\r\nhel"), peer.pause(50ms), peer.write("lo"); });
  Conn conn = dialScript(server);
  auto header = conn.readLine(64, Deadline::after(2s));
  ASSERT_TRUE(header) << header.error().message;
  EXPECT_EQ(*header, "$5\r\n");
  std::string payload(5, '\0');
  auto full = conn.readFull(payload, Deadline::after(2s));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(payload, "hello");
}

TEST(ConnRead, ALargePayloadInFull) {
  // At 1 MiB the payload is far larger than a single receive is likely to return, so readFull has
  // to keep reading until the whole buffer is filled.
  std::string big(1 << 20, 'r');
  TcpTestServer server([&](TcpTestServer::Connection& peer) { peer.write(big); });
  Conn conn = dialScript(server);
  std::string got(big.size(), '\0');
  ASSERT_TRUE(conn.readFull(got, Deadline::after(5s)));
  EXPECT_EQ(got, big);
}

TEST(ConnReadWrite, EndAtTheDeadlineOrThePeersEnd) {
  struct Case {
    const char* name;
    TcpTestServer::Script script;
    std::string message;
    int code;
  };
  std::vector<Case> cases{
      {"silent peer", [](TcpTestServer::Connection& c) { c.holdUntilStop(); }, "i/o timeout", ETIMEDOUT},
      {"too few bytes, then silence", [](TcpTestServer::Connection& c) { c.write("abc"), c.holdUntilStop(); },
       "i/o timeout", ETIMEDOUT},
      {"too few bytes, then the end", [](TcpTestServer::Connection& c) { c.write("abc"); }, "unexpected EOF", 0},
  };
  for (const Case& c : cases) {
    TcpTestServer server(c.script);
    Conn conn = dialScript(server);
    // Ten bytes are asked for and at most three arrive, so readFull can end only by the deadline
    // or by the peer closing.
    char payload[10];
    auto started = std::chrono::steady_clock::now();
    auto full = conn.readFull(payload, Deadline::after(200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << c.name;
    ASSERT_FALSE(full) << c.name;
    EXPECT_EQ(full.error().message, "read " + server.address() + ": " + c.message) << c.name;
    EXPECT_EQ(full.error().code, c.code) << c.name;
    // A later read on the same connection must fail too: the "abc" that two of the scripts send
    // has no line feed, whether or not the failed read consumed it.
    auto line = conn.readLine(64, Deadline::after(100ms));
    ASSERT_FALSE(line) << c.name;
  }
}

TEST(ConnWrite, APeerThatNeverReadsHoldsTheWriterOnlyToTheDeadline) {
  TcpTestServer server([](TcpTestServer::Connection& c) { c.holdUntilStop(); });
  Conn conn = dialScript(server);
  // 64 MiB is meant to exceed what the socket buffers on both sides take, so the write stalls
  // partway and the deadline has to end it.
  std::string flood(64 << 20, 'w');
  auto written = conn.writeAll(flood, Deadline::after(300ms));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "write " + server.address() + ": i/o timeout");
  EXPECT_EQ(written.error().code, ETIMEDOUT);
}

TEST(ConnWrite, APeerThatLeftFailsWithTheSystemsError) {
  TcpTestServer server([](TcpTestServer::Connection&) {});
  Conn conn = dialScript(server);
  ASSERT_TRUE(server.waitForConnections(1, 2s));
  Result<void> written;
  // The first writes to a closed peer can still succeed, because the kernel accepts the bytes
  // before the peer's reset comes back. The loop therefore writes until an error shows, up to 100
  // times with a short sleep between. Depending on timing the error is EPIPE or ECONNRESET.
  for (int i = 0; i < 100 && written; ++i) {
    written = conn.writeAll(std::string(64 << 10, 'w'), Deadline::after(2s));
    ::usleep(1000);
  }
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().code == EPIPE || written.error().code == ECONNRESET) << written.error().message;
}

}  // namespace
}  // namespace verdanth::platform
