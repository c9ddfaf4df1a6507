/*
 * Sends requests from a real client to test HTTPS servers whose certificates are issued on the
 * spot by a private test CA. A test picks the certificate's end date and names, starts a server
 * with it, and gives the client an environment that may or may not lead to that CA. What comes
 * back is then compared with what was issued: the end date in the response, or the error text. The
 * servers' connection and request counters show whether a connection was reused and whether a
 * request got through at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/platform/net/http.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_tls.h"

namespace verdanth::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::HttpTestServer;
using testsupport::ScriptedResponse;
using testsupport::TempDir;
using testsupport::TestCa;

// Server certificates: verification against the trust store the client's
// environment names, and the notAfter of whichever certificate the final
// response came with.
class HttpClientTlsTest : public ::testing::Test {
 protected:
  // Floored to whole seconds because certificate times carry no fraction; otherwise the exact
  // comparison with certNotAfter would fail. A negative argument gives a moment in the past.
  static std::chrono::sys_seconds inFuture(std::chrono::hours hours) {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + hours;
  }

  [[nodiscard]] HttpClient trustingOurCa() const {
    return HttpClient(HttpClientOptions{.timeout = 2s, .environment = {.caFile = caFile_}});
  }

  TestCa ca_;
  TempDir dir_;
  // The initializer uses both ca_ and dir_, and members are initialized in declaration order, so
  // this one has to stay below them.
  std::string caFile_ = dir_.write("ca.pem", ca_.certPem());
};

TEST_F(HttpClientTlsTest, CertificateEndIsReportedOnNewReusedAndRedirectedConnections) {
  // The two ends differ (245 and 9600 hours ahead), so a date taken from the wrong server cannot
  // pass.
  auto endA = inFuture(std::chrono::hours(10 * 24 + 5));
  auto endB = inFuture(std::chrono::hours(400 * 24));
  HttpTestServer a(ca_.issue(endA));
  HttpTestServer b(ca_.issue(endB));
  HttpTestServer plain;
  // Server a gets four requests in this test but has three scripted answers; the last redirect
  // round relies on the final answer being repeated.
  a.respondInOrder({{.body = "a"}, {.body = "a"}, ScriptedResponse::redirect(302, b.url("/b"))});
  HttpClient client = trustingOurCa();

  // The second round does no new handshake, so the end date has to be available from the kept
  // connection as well.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "new connection" : "reused connection");
    auto response = client.perform({.url = a.url("/a"), .maxBody = 10});
    ASSERT_TRUE(response) << response.error().message;
    ASSERT_TRUE(response->certNotAfter.has_value());
    EXPECT_EQ(*response->certNotAfter, endA);
  }
  EXPECT_EQ(a.connectionCount(), 1u);

  // The first hop is still a, yet the date must be that of b, which sent the final response.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "redirect, new connection" : "redirect, both reused");
    auto response = client.perform({.url = a.url("/to-b"), .maxBody = 10, .followRedirects = true});
    ASSERT_TRUE(response) << response.error().message;
    ASSERT_TRUE(response->certNotAfter.has_value());
    EXPECT_EQ(*response->certNotAfter, endB);
  }
  EXPECT_EQ(a.connectionCount(), 1u);
  EXPECT_EQ(b.connectionCount(), 1u);

  auto overHttp = client.perform({.url = plain.url()});
  ASSERT_TRUE(overHttp) << overHttp.error().message;
  EXPECT_FALSE(overHttp->certNotAfter.has_value());
}

TEST_F(HttpClientTlsTest, NoExpiryDateSaturates) {
  using namespace std::chrono;
  // X.509 uses 9999-12-31 23:59:59 for "no expiry". A 64-bit nanosecond clock ends in the year
  // 2262, so converting this date unchecked would overflow; the client is expected to clamp it to
  // the clock's maximum.
  HttpTestServer server(ca_.issue(sys_days{year{9999} / December / 31} + 23h + 59min + 59s));
  HttpClient client = trustingOurCa();
  auto response = client.perform({.url = server.url()});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->certNotAfter, system_clock::time_point::max());
}

TEST_F(HttpClientTlsTest, VerificationFollowsTheTrustStoreOfTheEnvironment) {
  TempDir hashed;
  ca_.writeHashedDir(hashed.path());
  struct Case {
    const char* name;
    std::vector<std::string> names;  // the certificate's subject names
    std::chrono::hours validFor;
    std::string caFile;  // "": the system's
    std::string caDir;   // "": the system's
    std::string error;   // part of the error, "" for success
  };
  const Case cases[] = {
      {"our CA file", {"127.0.0.1"}, 24h, caFile_, "", ""},
      {"our CA directory beside the system file", {"127.0.0.1"}, 24h, "", hashed.path(), ""},
      {"system store", {"127.0.0.1"}, 24h, "", "", "unable to get local issuer certificate"},
      {"missing CA file",
       {"127.0.0.1"},
       24h,
       dir_.path() + "/missing.pem",
       "",
       "error setting certificate file: " + dir_.path() + "/missing.pem"},
      {"expired", {"127.0.0.1"}, -2h, caFile_, "", "certificate has expired"},
      {"other host name", {"example.invalid"}, 24h, caFile_, "", "no alternative certificate subject name matches"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and client per case force a full handshake and start the request count at zero.
    // With -2h the certificate ended two hours ago.
    HttpTestServer server(ca_.issue(inFuture(c.validFor), c.names));
    HttpClient client(HttpClientOptions{.timeout = 2s, .environment = {.caFile = c.caFile, .caDir = c.caDir}});

    auto response = client.perform({.url = server.url("/tls")});
    if (c.error.empty()) {
      EXPECT_TRUE(response) << response.error().message;
      EXPECT_EQ(server.requestCount(), 1u);
    } else {
      ASSERT_FALSE(response);
      EXPECT_THAT(response.error().message, StartsWith("Get \"" + server.url("/tls") + "\": "));
      EXPECT_THAT(response.error().message, HasSubstr(c.error));
      // Verification has to fail before the request is sent, so the server must not have seen one.
      EXPECT_EQ(server.requestCount(), 0u);
    }
  }
}

}  // namespace
}  // namespace verdanth::platform
