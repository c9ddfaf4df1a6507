// Which secrets an entry's error loses, and servers that repeat the password
// they were sent: the entry keeps their text, without it.
#include "internal/collector/service_secrets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/collector/postgres_check.h"
#include "internal/collector/redis_check.h"
#include "internal/collector/services.h"
#include "tests/support/metrics.h"
#include "tests/support/postgres_peer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tcp_test_server.h"
#include "tests/support/test_checks.h"

namespace verdanth::collector {
namespace {

using testsupport::TcpTestServer;
using Peer = TcpTestServer::Connection;

config::ServiceConfig entry(const char* type) {
  config::ServiceConfig service;
  service.Type = type;
  service.Name = "s";
  return service;
}

TEST(ServiceSecrets, EachPlaceAPasswordIsWritten) {
  struct Case {
    const char* name;
    config::ServiceConfig service;
    std::string text;
    std::string want;
  };
  auto with = [](const char* type, auto set) {
    config::ServiceConfig service = entry(type);
    set(service);
    return service;
  };
  const Case cases[] = {
      {"db, as written and percent-decoded",
       with("postgres", [](auto& s) { s.DB = config::DBConn{.User = "u", .Password = "Pw%41"}; }),
       "you sent 'Pw%41' or 'PwA' as u", "you sent '***' or '***' as u"},
      {"key=value dsn", with("postgres", [](auto& s) { s.DSN = "host=h user=u password='Pw x'"; }),
       "you sent 'Pw x' to h", "you sent '***' to h"},
      {"URL dsn: user information and parameter",
       with("postgres", [](auto& s) { s.DSN = "postgres://u:Pw%40x@h/db?password=Q2y"; }), "Pw@x, Pw%40x, Q2y at h/db",
       "***, ***, *** at h/db"},
      {"MySQL dsn", with("mysql", [](auto& s) { s.DSN = "u:My1pw@tcp(h:3306)/db"; }),
       "Access denied for 'u' using My1pw", "Access denied for 'u' using ***"},
      {"MySQL db", with("mysql", [](auto& s) { s.DB = config::DBConn{.User = "u", .Password = "My1pw"}; }),
       "using My1pw", "using ***"},
      {"Redis password and address",
       with("redis",
            [](auto& s) {
              s.Password = "R3d";
              s.Addr = "redis://:Addr9@h:6379/0";
            }),
       "WRONGPASS R3d, Addr9 at h:6379", "WRONGPASS ***, *** at h:6379"},
      {"HTTP url token", with("http", [](auto& s) { s.URL = "http://T0ken@h/x"; }), "T0ken at h", "*** at h"},
      {"Nginx status_url", with("nginx", [](auto& s) { s.StatusURL = "http://u:Ng1@h/s"; }), "u:Ng1@h", "u:***@h"},
      {"the agent's own, in any entry", entry("redis"), "key K3y, proxy Pr0x", "key ***, proxy ***"},
      // Only what is secret: host, port and path stay.
      {"URL with an @ in its query",
       with("http", [](auto& s) { s.URL = "http://127.0.0.1:1/h?contact=ops@example.com"; }),
       "Failed to connect to 127.0.0.1 port 1", "Failed to connect to 127.0.0.1 port 1"},
      // A dsn is read in the form of its own kind only.
      {"dsn of an HTTP entry", with("http", [](auto& s) { s.DSN = "password=Pw"; }), "Pw", "Pw"},
  };
  platform::Secrets agent;
  agent.add("K3y");
  agent.addUrl("http://pu:Pr0x@127.0.0.1:3128");
  for (const Case& c : cases) EXPECT_EQ(serviceSecrets(bindService(c.service), agent).scrub(c.text), c.want) << c.name;
}

std::string bigEndian32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

std::uint32_t readBigEndian32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (char c : bytes.substr(0, 4)) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

// The next message: the start-up one has no type byte, the others have one.
std::optional<std::string> readMessage(Peer& c, std::string& buffer, bool typed) {
  const std::size_t header = typed ? 5 : 4;
  while (buffer.size() < header || buffer.size() < header - 4 + readBigEndian32(buffer.substr(header - 4))) {
    if (!c.readMore(buffer)) return std::nullopt;
  }
  const std::size_t length = header - 4 + readBigEndian32(buffer.substr(header - 4));
  std::string message = buffer.substr(header, length - header);
  buffer.erase(0, length);
  return message;
}

// A PostgreSQL server that asks for the password in clear and quotes it
// in its refusal, as some servers and proxies do.
void echoingPostgres(Peer& c) {
  std::string buffer;
  if (!readMessage(c, buffer, false)) return;
  c.write("R" + bigEndian32(8) + bigEndian32(3));  // AuthenticationCleartextPassword
  auto password = readMessage(c, buffer, true);
  if (!password) return;
  std::string sent = password->substr(0, password->find('\0'));
  std::string fields = std::string("SFATAL") + '\0' + "C28P01" + '\0' + "Mpassword authentication failed: you sent '" +
                       sent + "'" + '\0' + '\0';
  c.write("E" + bigEndian32(static_cast<std::uint32_t>(4 + fields.size())) + fields);
}

// A Redis server that repeats the password in its refusal, to AUTH and to
// INFO.
void echoingRedis(Peer& c) {
  auto auth = c.readUntil("\r\n");
  for (int line = 0; auth && line < 4; ++line) auth = c.readUntil("\r\n");
  if (!auth) return;
  std::string refusal = "-WRONGPASS invalid password: you sent '" + auth->substr(0, auth->size() - 2) + "'\r\n";
  c.write(refusal);
  if (c.readUntil("INFO\r\n")) c.write(refusal);
}

// Each server echoes what the check sent; the entry's error is the check's
// own text with the password, as written and as sent, in "***".
TEST(CollectService, AServerRepeatingThePasswordKeepsItsTextWithoutThePassword) {
  testsupport::ScopedEnv env;
  testsupport::clearPostgresEnvironment(env);
  TcpTestServer postgres(echoingPostgres);
  TcpTestServer redis(echoingRedis);
  const std::string pgPort = std::to_string(postgres.port());
  struct Case {
    const char* name;
    config::ServiceConfig service;
    std::vector<std::string> hidden;  // as written, then as sent
    bool echoed;                      // the check's own text holds it
  };
  config::ServiceConfig db = entry("postgres");
  db.DB = config::DBConn{.Host = "127.0.0.1", .Port = postgres.port(), .User = "u", .Password = "Pw1x Zq9y"};
  config::ServiceConfig cache = entry("redis");
  cache.Addr = redis.address();
  cache.Password = "Rd1x%41Zq9y";
  const Case cases[] = {
      {"db", db, {"Pw1x Zq9y"}, true},
      {"key=value dsn",
       testsupport::PostgresPeer::dsnEntry("host=127.0.0.1 port=" + pgPort +
                                           " user=u sslmode=disable password='Pw1x\\'Zq9y'"),
       {"Pw1x'Zq9y"},
       true},
      {"URL dsn",
       testsupport::PostgresPeer::dsnEntry("postgres://u:Pw1x%40Zq9y@127.0.0.1:" + pgPort + "/db?sslmode=disable"),
       {"Pw1x%40Zq9y", "Pw1x@Zq9y"},
       true},
      {"Redis", cache, {"Rd1x%41Zq9y", "Rd1xAZq9y"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestChecks checks;
    const bool redisEntry = c.service.Type == "redis";
    std::string raw = testsupport::errorOf(redisEntry ? collectRedis(c.service, checks.context)
                                                      : collectPostgres(c.service, checks.context));
    if (c.echoed) {
      ASSERT_NE(raw.find(c.hidden.back()), std::string::npos) << raw;
    }
    std::string want = raw;
    for (const std::string& password : c.hidden) {
      for (std::size_t at; (at = want.find(password)) != std::string::npos;) want.replace(at, password.size(), "***");
    }

    payload::ServicePayload got = CollectService(bindService(c.service), checks.context);
    const auto* error = got.Metrics.find("error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::get<std::string>(error->get()), want);
  }
}

}  // namespace
}  // namespace verdanth::collector
