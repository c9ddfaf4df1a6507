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

}  // namespace
}  // namespace verdanth::collector
