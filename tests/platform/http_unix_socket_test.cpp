/*
 * Checks a client that is given a Unix socket path: where it connects, what it puts on the wire
 * and which error code a failed connection yields. A test server listens on a socket file in a
 * temporary directory and records the requests, whose target and Host header are then compared
 * with the URL.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>

#include "internal/platform/net/http.h"
#include "internal/platform/os/file.h"
#include "tests/support/http_test_server.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/temp_dir.h"

namespace verdanth::platform {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpTestServer;
using testsupport::RefusingPort;
using testsupport::TempDir;

TEST(HttpClientUnixSocketTest, EveryConnectionGoesToTheSocket) {
  TempDir dir;
  HttpTestServer engine(HttpTestServer::UnixSocket{dir.path() + "/engine.sock"});
  engine.respond({.body = "{}"});

  // The proxy address refuses connections, so the request can succeed only if the socket path
  // takes precedence over the proxy setting.
  HttpClient client(HttpClientOptions{.timeout = 2s,
                                      .unixSocketPath = dir.path() + "/engine.sock",
                                      .environment = {.httpProxy = "http://" + RefusingPort().hostPort()}});
  // The host in the URL is not where the connection goes; it just ends up in the Host header.
  auto response = client.perform({.url = "http://docker/containers/web/json", .maxBody = 100});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "{}");
  ASSERT_EQ(engine.requestCount(), 1u);
  EXPECT_EQ(engine.requests()[0].target, "/containers/web/json");
  EXPECT_EQ(*engine.requests()[0].header("Host"), "docker");

  HttpClient missing(HttpClientOptions{.timeout = 2s, .unixSocketPath = dir.path() + "/none.sock"});
  auto failed = missing.perform({.url = "http://docker/x"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ENOENT);

  // A socket file that nothing listens on: refused, told apart from missing.
  std::string stalePath = dir.path() + "/stale.sock";
  // bind() creates the socket file, but without listen() a connect() to it fails with
  // ECONNREFUSED, whereas a path that does not exist gives ENOENT.
  platform::UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure is zeroed and at most size - 1 characters are copied, so sun_path stays
  // null-terminated.
  stalePath.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  HttpClient refused(HttpClientOptions{.timeout = 2s, .unixSocketPath = stalePath});
  auto refusedResult = refused.perform({.url = "http://docker/x"});
  ASSERT_FALSE(refusedResult);
  EXPECT_EQ(refusedResult.error().code, ECONNREFUSED);
}

TEST(HttpClientUnixSocketTest, PathAsIsKeepsDotSegments) {
  TempDir dir;
  HttpTestServer engine(HttpTestServer::UnixSocket{dir.path() + "/engine.sock"});
  // The order matters: the checks below expect the normalized request at index 0 and the raw one
  // at index 1.
  for (bool asIs : {false, true}) {
    HttpClient client(
        HttpClientOptions{.timeout = 2s, .unixSocketPath = dir.path() + "/engine.sock", .pathAsIs = asIs});
    // Normalizing drops "containers/.." and then ".", which turns /containers/../info/./json into
    // /info/json.
    ASSERT_TRUE(client.perform({.url = "http://docker/containers/../info/./json"}));
  }
  ASSERT_EQ(engine.requestCount(), 2u);
  EXPECT_EQ(engine.requests()[0].target, "/info/json");
  EXPECT_EQ(engine.requests()[1].target, "/containers/../info/./json");
}

}  // namespace
}  // namespace verdanth::platform
