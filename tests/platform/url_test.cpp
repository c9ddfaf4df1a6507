#include "internal/platform/net/url.h"

#include <gtest/gtest.h>

namespace verdanth::platform {
namespace {

TEST(ParseUrl, SplitsHostAndPort) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* hostname;
    const char* port;
  };
  const Case cases[] = {
      {"http://localhost:8009/api/v1/host/metrics", "http", "localhost:8009", "localhost", "8009"},
      {"HTTPS://Example.com/x?y#z", "https", "Example.com", "Example.com", ""},
      {"http://user:secret@10.0.0.1:80/", "http", "10.0.0.1:80", "10.0.0.1", "80"},
      {"http://[::1]:8009/", "http", "[::1]:8009", "::1", "8009"},
      {"http://[fe80::1]/", "http", "[fe80::1]", "fe80::1", ""},
      {"/api/v1/host/metrics", "", "", "", ""},
      {"localhost:8009/x", "localhost", "", "", ""},
      {"//host:1/x", "", "host:1", "host", "1"},
  };
  for (const auto& c : cases) {
    auto url = parseUrl(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error().message;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->hostname, c.hostname) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
  }
}

TEST(ParseUrl, RejectsMalformedUrls) {
  for (const char* text : {"://x", "http://host:80a/", "http://[::1/", "http://[::1]x/", "http://a\nb/"}) {
    EXPECT_FALSE(parseUrl(text)) << text;
  }
}

TEST(RedactUrl, HidesThePasswordOrAUserNameThatStandsAlone) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"http://user:secret@host/x", "http://user:***@host/x"},
      {"redis://user:secret@host:6379/0", "redis://user:***@host:6379/0"},
      {"redis://:secret@host:6379", "redis://:***@host:6379"},
      {"http://user@host/x", "http://***@host/x"},
      {"http://TokenHHH@127.0.0.1:1/h", "http://***@127.0.0.1:1/h"},
      {"http://tok@en@host/", "http://***@host/"},
      {"http://@host/x", "http://@host/x"},
      {"http://host:8009/path", "http://host:8009/path"},
      {"http://u:p%40ss@host:1/", "http://u:***@host:1/"},
      {"http://u:p@ss@host/", "http://u:***@host/"},
      {"localhost:6379", "localhost:6379"},
      {"", ""},
      // A password may hold "/?#" unencoded: the URL no longer parses as its
      // writer meant, and its host is still the text after the last "@".
      {"http://u:S3cr/et@127.0.0.1:1/api", "http://u:***@127.0.0.1:1/api"},
      {"http://u:a?b#c@host/", "http://u:***@host/"},
      {"http://[u:x]@host/", "http://[u:***@host/"},
      {"redis://:pw/x@host:6379/0", "redis://:***@host:6379/0"},
      // Scheme-relative, and addresses without a scheme.
      {"//u:pw@host/s", "//u:***@host/s"},
      {"//tok@host/s", "//***@host/s"},
      {"user:pw@127.0.0.1:6379", "user:***@127.0.0.1:6379"},
      {"tok@127.0.0.1:6379", "***@127.0.0.1:6379"},
      {"redis:pw@host", "redis:***@host"},
      // Where the authority reads as host and port, an "@" after it is no
      // user information, even where a password with "/" would have put it.
      {"http://127.0.0.1:8009/api/v1/host/metrics?contact=ops@example.com",
       "http://127.0.0.1:8009/api/v1/host/metrics?contact=ops@example.com"},
      {"http://host/x@c", "http://host/x@c"},
      {"http://[::1]:1#x@y", "http://[::1]:1#x@y"},
      {"pw@127.0.0.1:1#x@y", "***@127.0.0.1:1#x@y"},
      {"http://u@h:1/@x", "http://***@h:1/@x"},
      {"http://u:1/x@host/", "http://u:1/x@host/"},
      // An authority that does not: no host, "host:" without its port, a
      // host libcurl refuses, a control character.
      {"http://u:pw@/x@h", "http://u:***@h"},
      {"http://u@x:/a@h", "http://***@h"},
      {"1http://u:pw@h", "1http:***@h"},
      {"http://u:pw@h!/x@h", "http://u:***@h"},
      {"http://u:p\x01w@h/x@h", "http://u:***@h"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactUrl(c.text), c.want) << c.text;
}

TEST(PercentDecode, EscapesOfEitherCaseAndNothingForABrokenOne) {
  EXPECT_EQ(percentDecode("a%2Fb%2fc%20%C3%A4"), "a/b/c \xC3\xA4");
  EXPECT_EQ(percentDecode("plain+text"), "plain+text");
  for (const char* bad : {"%", "%2", "%G0", "x%2"}) EXPECT_EQ(percentDecode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace verdanth::platform
