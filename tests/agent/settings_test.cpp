#include "cmd/agent/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/platform/net.h"

namespace verdanth::agent {
namespace {

TEST(ReadIntervalSec, FallsBackToFiveOnEveryBadValue) {
  struct Case {
    const char* value;
    std::int64_t want;
  };
  const Case cases[] = {
      {"0", 5},  {"-3", 5}, {"abc", 5}, {"10s", 5}, {" 10", 5}, {"+10", 10}, {"", 5},
      {"9223372036", 9223372036},  // the longest interval whose nanoseconds still fit
      {"9223372037", 5},
  };
  for (const auto& c : cases) {
    ::setenv("COLLECT_INTERVAL_SEC", c.value, 1);
    EXPECT_EQ(readIntervalSec(), c.want) << c.value;
  }
  ::unsetenv("COLLECT_INTERVAL_SEC");
  EXPECT_EQ(readIntervalSec(), 5);
}

TEST(DescribeOs, FormatsTheIdentityOrFallsBack) {
  EXPECT_EQ(describeOs(platform::HostInfo{"h", "linux", "12.11", "6.1.0"}), "linux 12.11 (6.1.0)");
  EXPECT_EQ(describeOs(platform::fail("uname failed")), "Linux");
}

TEST(GetLocalIP, FallsThroughToTheInterfaceList) {
  // Loopback servers, IPv6 literals and unparsable URLs all end at the
  // interface list, which here has the same answer for each.
  std::string fromInterfaces = platform::firstNonLoopbackIPv4().value_or("127.0.0.1");
  for (const char* url : {"http://localhost:8009/api/v1/host/metrics", "http://[::1]:8009/", "/only/a/path",
                          "http://127.0.0.1/"}) {
    EXPECT_EQ(getLocalIP(url), fromInterfaces) << url;
  }
}

}  // namespace
}  // namespace verdanth::agent
