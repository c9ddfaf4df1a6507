/*
 * Checks the text of the connection strings built from a ServiceConfig. PostgresDSN writes
 * key=value settings, whose quoting is tested separately through pqValue, and MySQLDSN writes the
 * user:password@tcp(host:port)/name form. Both prefer the structured DB settings, fall back to the
 * DSN text unchanged, and return an empty string when neither is set.
 */
#include "internal/config/dsn.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/config/config.h"

namespace verdanth::config {
namespace {

// Quotes are needed for an empty value, a space, a single quote or a backslash. Without them an
// empty value would leave nothing after the equals sign, and a space would end the setting early.
TEST(PqValue, QuotesOnlyWhenNeeded) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "''"},
      {"plain", "plain"},
      {"a=b;c", "a=b;c"},
      {"한글", "한글"},
      {"tab\there", "tab\there"},  // only the space character forces quotes
      {"two words", "'two words'"},
      {"it's", R"('it\'s')"},
      {R"(back\slash)", R"('back\\slash')"},
      // Backslashes are doubled before quotes are escaped, so \' becomes \\\'.
      {R"(\')", R"('\\\'')"},
      {" ", "' '"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pqValue(c.in), c.want) << c.in;
  }
}

// Unset fields get defaults: localhost, 5432, postgres and disable. User and password have none
// and are written as '' so that all six settings appear in a fixed order.
TEST(PostgresDSN, BuildsSixSettings) {
  struct Case {
    const char* name;
    ServiceConfig service;
    const char* want;
  };
  // The rows name just the fields they set; the rest keep their initial values. The DSN row has
  // leading, doubled and trailing spaces to show that the text is not trimmed or rebuilt. Port -1
  // shows that an odd number is passed on, not replaced by the default.
  const Case cases[] = {
      {"neither db nor dsn", {}, ""},
      {"dsn passed on unchanged", {.DSN = " host=x  sslmode=require "}, " host=x  sslmode=require "},
      {"db wins over dsn",
       {.DB = DBConn{.Host = "h"}, .DSN = "host=x"},
       "host=h port=5432 user='' password='' dbname=postgres sslmode=disable"},
      {"empty db", {.DB = DBConn{}}, "host=localhost port=5432 user='' password='' dbname=postgres sslmode=disable"},
      {"everything set",
       {.DB = DBConn{.Host = "10.0.0.5",
                     .Port = 6543,
                     .User = "mon",
                     .Password = "s3cret",
                     .DBName = "app",
                     .SSLMode = "verify-full"}},
       "host=10.0.0.5 port=6543 user=mon password=s3cret dbname=app sslmode=verify-full"},
      {"quote and backslash in password",
       {.DB = DBConn{.User = "u", .Password = R"(p'a\ss)"}},
       R"(host=localhost port=5432 user=u password='p\'a\\ss' dbname=postgres sslmode=disable)"},
      {"space in db name, tab in password",
       {.DB = DBConn{.User = "u", .Password = "p\tw", .DBName = "my db"}},
       "host=localhost port=5432 user=u password=p\tw dbname='my db' sslmode=disable"},
      {"negative port written unchanged",
       {.DB = DBConn{.Port = -1, .User = "u", .Password = "p"}},
       "host=localhost port=-1 user=u password=p dbname=postgres sslmode=disable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.service.PostgresDSN(), c.want) << c.name;
  }
}

// The "@" appears only with a user, so a password alone is dropped. User and password go in raw,
// even with ":" or "/" in them, whereas the database name is percent-encoded byte by byte in
// UTF-8: "a/b c" becomes a%2Fb%20c, and each Korean syllable becomes three escapes.
TEST(MySQLDSN, BuildsClientString) {
  struct Case {
    const char* name;
    ServiceConfig service;
    const char* want;
  };
  const Case cases[] = {
      {"neither db nor dsn", {}, ""},
      {"dsn passed on unchanged", {.DSN = "u:p@tcp(h:1)/d?timeout=2s"}, "u:p@tcp(h:1)/d?timeout=2s"},
      {"db wins over dsn", {.DB = DBConn{.DBName = "d"}, .DSN = "x:y@tcp(z)/w"}, "tcp(localhost:3306)/d"},
      {"empty db", {.DB = DBConn{}}, "tcp(localhost:3306)/"},
      {"everything set",
       {.DB = DBConn{.Host = "db.example", .Port = 3307, .User = "mon", .Password = "pw", .DBName = "app"}},
       "mon:pw@tcp(db.example:3307)/app"},
      {"user without password", {.DB = DBConn{.User = "mon"}}, "mon@tcp(localhost:3306)/"},
      {"password without user is dropped", {.DB = DBConn{.Password = "pw"}}, "tcp(localhost:3306)/"},
      {"user and password unescaped",
       {.DB = DBConn{.User = "a:b", .Password = "p@ss/w?d"}},
       "a:b:p@ss/w?d@tcp(localhost:3306)/"},
      {"sslmode ignored", {.DB = DBConn{.User = "u", .DBName = "d", .SSLMode = "require"}}, "u@tcp(localhost:3306)/d"},
      {"db name with slash and space", {.DB = DBConn{.DBName = "a/b c"}}, "tcp(localhost:3306)/a%2Fb%20c"},
      {"db name in Korean", {.DB = DBConn{.DBName = "데이터"}}, "tcp(localhost:3306)/%EB%8D%B0%EC%9D%B4%ED%84%B0"},
      {"db name separators", {.DB = DBConn{.DBName = "a?b,c;d%e#f"}}, "tcp(localhost:3306)/a%3Fb%2Cc%3Bd%25e%23f"},
      {"db name characters kept", {.DB = DBConn{.DBName = "Az09-_.~$&+:=@"}}, "tcp(localhost:3306)/Az09-_.~$&+:=@"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.service.MySQLDSN(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace verdanth::config
