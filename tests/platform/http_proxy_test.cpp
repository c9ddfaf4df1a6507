/*
 * Checks which requests travel through a proxy, using one local server as the proxy and another as
 * the origin, and counting what reaches each. Proxy settings go in through the client's options,
 * while the process's own variables name a proxy that refuses connections. Each case builds a new
 * client and sends one request. Both servers live through the whole table, so counts are compared
 * with those taken just before the request.
 */
#include <gtest/gtest.h>

#include "internal/platform/net/http.h"
#include "tests/support/http_test_server.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/scoped_env.h"

namespace verdanth::platform {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpTestServer;
using testsupport::RefusingPort;
using testsupport::ScopedEnv;
using testsupport::ScriptedResponse;

TEST(HttpClientProxyTest, ProxiesComeFromTheClientsEnvironmentButNeverForTheLocalMachine) {
  HttpTestServer proxy;
  proxy.handle([](const testsupport::RecordedRequest& request) {
    // For https a client first asks the proxy for a tunnel with CONNECT. Refusing it with 403 is
    // enough to record the target, and no TLS server is needed.
    return request.method == "CONNECT" ? ScriptedResponse{.status = 403} : ScriptedResponse{.body = "via proxy"};
  });
  HttpTestServer origin;
  std::string proxyUrl = proxy.url("");
  std::string originPort = std::to_string(origin.port());
  const std::string deadProxy = "http://" + RefusingPort().hostPort();

  struct Case {
    const char* name;
    HttpEnvironment env;
    std::string url;
    std::string proxyTarget;  // what the proxy saw, "" when it saw nothing
    bool originHit;
  };
  // The reserved .invalid names don't resolve, so a row with an empty target and no origin hit
  // expects the request to reach neither server. A proxied http request shows the proxy the full
  // URL, a tunnel only host and port.
  const Case cases[] = {
      {"http proxy for http", {.httpProxy = proxyUrl}, "http://example.invalid/p", "http://example.invalid/p", false},
      {"https proxy for https", {.httpsProxy = proxyUrl}, "https://example.invalid/p", "example.invalid:443", false},
      {"http proxy not for https", {.httpProxy = proxyUrl}, "https://example.invalid/p", "", false},
      {"all proxy for either", {.allProxy = proxyUrl}, "http://example.invalid/p", "http://example.invalid/p", false},
      {"the scheme's proxy wins",
       {.httpProxy = proxyUrl, .allProxy = deadProxy},
       "http://example.invalid/p",
       "http://example.invalid/p",
       false},
      {"loopback address direct", {.httpProxy = proxyUrl}, "http://127.0.0.1:" + originPort + "/", "", true},
      {"localhost direct", {.httpProxy = proxyUrl}, "http://localhost:" + originPort + "/", "", true},
      {"user list still keeps loopback direct",
       {.httpProxy = proxyUrl, .noProxy = "other.invalid"},
       "http://127.0.0.1:" + originPort + "/",
       "",
       true},
      {"no-proxy list honoured",
       {.httpProxy = proxyUrl, .noProxy = "example.invalid"},
       "http://example.invalid/p",
       "",
       false},
      {"no-proxy star", {.httpProxy = proxyUrl, .noProxy = "*"}, "http://example.invalid/p", "", false},
  };
  // The process's own variables are never consulted.
  ScopedEnv env;
  // libcurl by itself reads http_proxy in lower case only and the other two in either case, so
  // these spellings are ones it would pick up.
  env.set("http_proxy", deadProxy).set("HTTPS_PROXY", deadProxy).set("ALL_PROXY", deadProxy);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t proxyBefore = proxy.requestCount();
    std::size_t originBefore = origin.requestCount();

    HttpClient client(HttpClientOptions{.timeout = 2s, .environment = c.env});
    auto result = client.perform({.url = c.url, .maxBody = 100});

    auto proxied = proxy.requests();
    if (c.proxyTarget.empty()) {
      EXPECT_EQ(proxied.size(), proxyBefore);
    } else {
      // An ASSERT, because back() below needs an entry that this request added.
      ASSERT_EQ(proxied.size(), proxyBefore + 1);
      EXPECT_EQ(proxied.back().target, c.proxyTarget);
    }
    EXPECT_EQ(origin.requestCount(), originBefore + (c.originHit ? 1 : 0));
    // Success is required only where the origin answers. The refused tunnel and the unresolvable
    // names are expected to fail, so their result goes unchecked.
    if (c.originHit) {
      EXPECT_TRUE(result) << result.error().message;
    }
  }
}

}  // namespace
}  // namespace verdanth::platform
