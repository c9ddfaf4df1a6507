// Scrubbing texts that leave the agent of the secrets it holds.
#include "internal/platform/net/secrets.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

namespace verdanth::platform {
namespace {

TEST(Secrets, HidesEachSecretAsWrittenAndDecodedAndNothingElse) {
  struct Case {
    std::initializer_list<std::string_view> secrets;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {{"S3cr"},
       "FATAL: password authentication failed: you sent 'S3cr'",
       "FATAL: password authentication failed: you sent '***'"},
      {{"p%40ss"}, "got p@ss, p%40ss", "got ***, ***"},
      {{"%zz"}, "a %zz b", "a *** b"},
      // As words: a longer word that holds a secret is another word.
      {{"p"}, "lookup p: 'p'", "lookup ***: '***'"},
      {{"abc"}, "xabcx abc1 abc", "xabcx abc1 ***"},
      // Occurrences that overlap or touch, of one secret or of two, are one.
      {{"a-b", "b-c"}, "a-b-c", "***"},
      {{"ab-", "cd"}, "ab-cd", "***"},
      {{""}, "nothing to hide", "nothing to hide"},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    Secrets secrets;
    for (std::string_view secret : c.secrets) secrets.add(secret);
    EXPECT_EQ(secrets.scrub(c.text), c.want) << c.text;
  }
}

TEST(Secrets, AddsAnotherSetWhole) {
  Secrets agent;
  agent.add("ApiKey1");
  agent.addUrl("http://pu:S3cr/et@127.0.0.1:1");
  Secrets service;
  service.add("Pw9");
  service.add(agent);
  EXPECT_EQ(service.scrub("Pw9 ApiKey1 'http://pu:S3cr/et@127.0.0.1:1' et"), "*** *** 'http://pu:***@127.0.0.1:1' ***");
}

TEST(RedactUrlsIn, LeavesNothingOfTheHiddenTextInAMessage) {
  struct Case {
    const char* message;
    std::initializer_list<std::string_view> urls;
    const char* want;
  };
  const Case cases[] = {
      {"Unsupported proxy syntax in 'http://pu:S3cr/et@127.0.0.1:1'",
       {"http://pu:S3cr/et@127.0.0.1:1"},
       "Unsupported proxy syntax in 'http://pu:***@127.0.0.1:1'"},
      // Pieces a parser quotes, hidden as words: "et" stays in "getaddrinfo".
      {"invalid port \":S3cr\" after host", {"http://u:S3cr/et@h/"}, "invalid port \":***\" after host"},
      {"getaddrinfo: et@h", {"http://u:S3cr/et@h/"}, "getaddrinfo: ***@h"},
      {"Could not resolve host: tok!", {"//tok!/x@h"}, "Could not resolve host: ***"},
      // The longer piece first: hiding "ab" first would leave "c" of "abc".
      {"port \"abc\" or \"ab\"", {"http://u:ab/abc@h"}, "port \"***\" or \"***\""},
      {"no user information: http://h/", {"http://h/", ""}, "no user information: http://h/"},
      {"two: http://a:p1@h and q2", {"http://a:p1@h", "b:q2@h"}, "two: http://a:***@h and ***"},
      // A URL that parses loses its secret only: no piece of its host, port
      // or path.
      {"Failed to connect to 127.0.0.1 port 1",
       {"http://127.0.0.1:1/api/v1/host/metrics?contact=ops@example.com"},
       "Failed to connect to 127.0.0.1 port 1"},
      {"Failed to connect to 127.0.0.1 port 1 as u with S3cr",
       {"http://u:S3cr@127.0.0.1:1/x@y"},
       "Failed to connect to 127.0.0.1 port 1 as u with ***"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactUrlsIn(c.message, c.urls), c.want) << c.message;
}

}  // namespace
}  // namespace verdanth::platform
