#include "internal/collector/check_kinds.h"

#include <gtest/gtest.h>

namespace verdanth::collector {
namespace {

TEST(Target, DescribesWithoutSecrets) {
  struct Case {
    const char* name;
    config::ServiceConfig service;
    const char* want;
  };
  const Case cases[] = {
      {"mysql db with only a host", {.Type = "mysql", .DB = config::DBConn{.Host = "h"}}, "h:3306/"},
      {"postgres empty db", {.Type = "postgres", .DB = config::DBConn{}}, "localhost:5432/postgres"},
      {"postgres full db",
       {.Type = "postgres",
        .DB = config::DBConn{.Host = "db.example", .Port = 6543, .User = "mon", .Password = "pw", .DBName = "my app"}},
       "db.example:6543/my app"},
      {"db wins over dsn",
       {.Type = "mysql", .DB = config::DBConn{.DBName = "app"}, .DSN = "u:pw@tcp(x)/y"},
       "localhost:3306/app"},
      {"postgres dsn only", {.Type = "postgres", .DSN = "postgres://u:pw@h/db"}, "dsn 설정됨"},
      {"mysql neither", {.Type = "mysql"}, ""},
      {"nginx with both URLs",
       {.Type = "nginx", .URL = "http://u/", .StatusURL = "http://s/status"},
       "http://s/status"},
      {"nginx with url only", {.Type = "nginx", .URL = "http://u/"}, "http://u/"},
      {"redis address", {.Type = "redis", .Addr = "127.0.0.1:6379", .Password = "pw"}, "127.0.0.1:6379"},
      {"redis URL with password",
       {.Type = "redis", .Addr = "redis://user:secret@host:6379/0"},
       "redis://user:***@host:6379/0"},
      {"redis empty", {.Type = "redis"}, ""},
      {"http URL with password",
       {.Type = "http", .URL = "https://a:b@example.com/health"},
       "https://a:***@example.com/health"},
      {"type words are case-sensitive", {.Type = "Postgres", .DB = config::DBConn{}, .URL = "http://x/"}, "http://x/"},
      {"empty type is http", {.URL = "http://x/"}, "http://x/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bindService(c.service).Target(), c.want) << c.name;
  }
}

// What the set-up check reports of an entry before any pass would check it.
TEST(Unmet, NamesWhatTheCheckWouldMiss) {
  struct Case {
    const char* name;
    config::ServiceConfig service;
    std::string_view want;
  };
  const Case cases[] = {
      {"postgres neither", {.Type = "postgres"}, "db(권장) 또는 dsn 미설정"},
      {"postgres empty db", {.Type = "postgres", .DB = config::DBConn{}}, ""},
      {"mysql dsn", {.Type = "mysql", .DSN = "u@tcp(h)/"}, ""},
      {"mysql neither", {.Type = "mysql", .URL = "http://x/"}, "db(권장) 또는 dsn 미설정"},
      {"nginx neither", {.Type = "nginx", .Addr = "h:80"}, "status_url 미설정"},
      {"nginx url only", {.Type = "nginx", .URL = "http://x/"}, ""},
      {"http without url", {.Type = "http", .StatusURL = "http://x/"}, "url 미설정"},
      {"unknown word without url", {.Type = "htpp"}, "url 미설정"},
      {"redis uses its default address", {.Type = "redis"}, ""},
  };
  for (const Case& c : cases) {
    const Service service = bindService(c.service);
    EXPECT_EQ(service.kind->unmet ? service.kind->unmet(service) : "", c.want) << c.name;
  }
}

TEST(FindCheckKind, OnlyTheExactWords) {
  for (const char* word : {"postgres", "mysql", "redis", "nginx", "http"}) {
    ASSERT_NE(findCheckKind(word), nullptr) << word;
    EXPECT_EQ(findCheckKind(word)->type, word);
  }
  for (const char* word : {"", "Postgres", "htpp", "https"}) EXPECT_EQ(findCheckKind(word), nullptr) << word;
}

}  // namespace
}  // namespace verdanth::collector
