/*
 * Tests the address helpers and host name lookup. Joining, splitting and port parsing are pure
 * text functions checked against tables. Lookups mostly go to a test DNS server passed in through
 * the resolver configuration, which either answers from fixed records or stays silent, so order,
 * error text and timing can be checked without the real network.
 */
#include "internal/platform/net/net.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_dns_server.h"

namespace verdanth::platform {
namespace {

using namespace std::chrono_literals;
using testsupport::TestDnsServer;

// On Linux /proc/self/task has one entry per thread of the process, so counting the entries counts
// the threads.
std::size_t threadCount() {
  auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

TEST(HostPort, JoinAndSplitAreInverse) {
  struct Case {
    std::string host, port, address;
  };
  // A host that contains a colon gets brackets when joined and loses them again when split; an
  // empty host is allowed and gives ":6379".
  for (const Case& c : std::vector<Case>{{"127.0.0.1", "80", "127.0.0.1:80"},
                                         {"::1", "6379", "[::1]:6379"},
                                         {"fe80::1%eth0", "5432", "[fe80::1%eth0]:5432"},
                                         {"db.example", "3306", "db.example:3306"},
                                         {"", "6379", ":6379"}}) {
    EXPECT_EQ(joinHostPort(c.host, c.port), c.address);
    auto split = splitHostPort(c.address);
    ASSERT_TRUE(split) << c.address;
    EXPECT_EQ(split->first, c.host);
    EXPECT_EQ(split->second, c.port);
  }
  // "::1:6379" could be a whole IPv6 address or an address with a port, so it is refused instead
  // of being split at the last colon.
  for (const auto& [address, error] : std::vector<std::pair<std::string, std::string>>{
           {"localhost", "address localhost: missing port"},
           {"[::1]", "address [::1]: missing port"},
           {"::1", "address ::1: too many colons (an IPv6 address needs brackets)"},
           {"::1:6379", "address ::1:6379: too many colons (an IPv6 address needs brackets)"},
           {"fe80::1%eth0:5432", "address fe80::1%eth0:5432: too many colons (an IPv6 address needs brackets)"}}) {
    auto split = splitHostPort(address);
    ASSERT_FALSE(split) << address;
    EXPECT_EQ(split.error().message, error);
  }
}

TEST(ParsePort, TakesDecimalPortsOnly) {
  // Port 0 is accepted here, unlike in a MySQL DSN, where it is an error.
  for (const char* good : {"0", "1", "6379", "65535"}) EXPECT_TRUE(parsePort(good)) << good;
  for (const char* bad : {"", "65536", "-1", "http", "80x", " 80", "+80"}) {
    auto port = parsePort(bad);
    ASSERT_FALSE(port) << bad;
    EXPECT_EQ(port.error().message, "invalid port");
  }
}

TEST(LookupHost, AnswersInTheResolversOrder) {
  // The addresses are deliberately not in ascending order, so a lookup that sorted them would
  // fail.
  TestDnsServer dns({{"two.test", {"127.0.0.3", "127.0.0.2"}}, {"six.test", {"::1"}}});
  ResolverConfig resolver{.servers = dns.servers()};
  struct Case {
    std::string host;
    std::vector<std::string> addresses;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1", {"127.0.0.1"}},
                                         {"::1", {"::1"}},
                                         {"two.test", {"127.0.0.3", "127.0.0.2"}},
                                         {"TWO.test", {"127.0.0.3", "127.0.0.2"}},
                                         {"six.test", {"::1"}}}) {
    auto found = lookupHost(c.host, Deadline::after(2s), resolver);
    ASSERT_TRUE(found) << c.host << ": " << found.error().message;
    EXPECT_EQ(*found, c.addresses) << c.host;
  }
  // Shows that the names really were resolved by the test server.
  EXPECT_GT(dns.queryCount(), 0u);
}

TEST(LookupHost, LiteralsNeedNoResolver) {
  // This server does not answer, so a lookup that sent a query for the literal would run into the
  // 100 ms deadline.
  TestDnsServer dns(TestDnsServer::Silent{});
  auto found = lookupHost("::1", Deadline::after(100ms), {.servers = dns.servers()});
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, std::vector<std::string>{"::1"});
}

TEST(LookupHost, LocalhostFromTheSystemConfiguration) {
  // Without a resolver argument the machine's own setup decides, so one loopback address or both
  // may come back, in either order.
  auto found = lookupHost("localhost", Deadline::after(2s));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_FALSE(found->empty());
  for (const std::string& address : *found) EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
}

TEST(LookupHost, UnknownNameReadsAsTheSystemResolverWouldSay) {
  TestDnsServer dns(TestDnsServer::Records{});
  auto found = lookupHost("nowhere.test", Deadline::after(2s), {.servers = dns.servers()});
  ASSERT_FALSE(found);
  // The ending is glibc's own wording for an unknown name.
  EXPECT_EQ(found.error().message, "lookup nowhere.test: Name or service not known");
}

TEST(LookupHost, ASilentResolverEndsAtTheDeadlineAndLeavesNoThread) {
  TestDnsServer dns(TestDnsServer::Silent{});
  // Counted after the DNS server has started, so any thread it runs is part of both counts.
  std::size_t threadsBefore = threadCount();
  // Repeated so that a thread left behind by each lookup would add up in the final count.
  for (int i = 0; i < 3; ++i) {
    auto started = std::chrono::steady_clock::now();
    auto found = lookupHost("hang.test", Deadline::after(200ms), {.servers = dns.servers()});
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, "lookup hang.test: timed out");
    EXPECT_EQ(found.error().code, ETIMEDOUT);
    // The lower bound catches a lookup that gives up before its deadline; the upper one is
    // generous so that a slow machine does not fail the test.
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 2s);
  }
  EXPECT_EQ(threadCount(), threadsBefore);
}

}  // namespace
}  // namespace verdanth::platform
