/*
 * Checks the Retry-After value that comes with a response, against a server that plays scripted
 * answers in order. Redirects are followed, so where a row lists two answers the value must come
 * from the second.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/platform/net/http.h"
#include "tests/support/http_test_server.h"

namespace verdanth::platform {
namespace {

using testsupport::HttpTestServer;
using testsupport::ScriptedResponse;

// The answer's Retry-After as the client hands it on. One client serves
// every case in turn, so a value can't linger from the answer before.
TEST(HttpRetryAfter, TheFinalAnswersValueIsKeptTrimmedAndBounded) {
  struct Case {
    const char* name;
    std::vector<ScriptedResponse> answers;  // a redirect hop, then the answer
    std::optional<std::string> want;
  };
  auto answer = [](int status, testsupport::HeaderList headers) {
    return ScriptedResponse{.status = status, .headers = std::move(headers)};
  };
  // The redirect carries a Retry-After of its own, which the client must forget: "30" on the hop
  // and nothing on the 503 gives nullopt.
  auto hop = [](std::string retryAfter) {
    ScriptedResponse redirect = ScriptedResponse::redirect(302, "/next");
    redirect.headers.emplace_back("Retry-After", std::move(retryAfter));
    return redirect;
  };
  // 64 characters is the longest value kept. One more drops the value altogether instead of
  // cutting it to 64.
  const std::string longest(64, '7');
  // Header names match in any letter case, and blanks and tabs are trimmed at the ends only: the
  // spaces inside the date stay.
  const Case cases[] = {
      {"seconds", {answer(503, {{"Retry-After", "120"}})}, "120"},
      {"none", {answer(503, {})}, std::nullopt},
      {"a date, any letter case, blanks around",
       {answer(429, {{"retry-AFTER", "  Sun, 06 Nov 1994 08:49:37 GMT\t"}})},
       "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"on a success too", {answer(200, {{"Retry-After", "5"}})}, "5"},
      {"the longest kept", {answer(503, {{"Retry-After", longest}})}, longest},
      {"longer than any value means", {answer(503, {{"Retry-After", longest + "7"}})}, std::nullopt},
      {"only the answer's, not a hop's", {hop("30"), answer(503, {})}, std::nullopt},
      {"the answer's after a hop's", {hop("30"), answer(503, {{"Retry-After", "40"}})}, "40"},
  };
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server per row starts the script afresh.
    HttpTestServer server;
    server.respondInOrder(c.answers);
    auto response = client.perform({.url = server.url("/"), .followRedirects = true});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->retryAfter, c.want);
  }
}

}  // namespace
}  // namespace verdanth::platform
