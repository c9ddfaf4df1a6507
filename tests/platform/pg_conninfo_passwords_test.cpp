// The passwords read from a PostgreSQL connection string without libpq,
// held against what libpq itself reads from the same string.
#include "internal/platform/sql/pg_conninfo_passwords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/net/url.h"
#include "internal/platform/os/handle.h"
#include "internal/platform/sql/libpq_api.h"
#include "internal/platform/sql/sql_postgres.h"

namespace verdanth::platform {
namespace {

// libpq's password, when it reads the string at all.
std::optional<std::string> libpqPassword(const Libpq& pq, const std::string& conninfo) {
  char* error = nullptr;
  // PQconninfoParse returns null for a string it refuses and puts a message in error, which has to
  // be freed with PQfreemem; the handle frees the option array with PQconninfoFree.
  LoadedHandle<PQconninfoOption> options(pq.PQconninfoParse(conninfo.c_str(), &error), pq.PQconninfoFree);
  if (error != nullptr) pq.PQfreemem(error);
  if (!options) return std::nullopt;
  // The array carries no length: an entry with a null keyword ends it.
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (std::string_view(option->keyword) == "password" && option->val != nullptr) return option->val;
  }
  // Empty means that libpq read the string and found no password, nullopt that it refused the
  // string.
  return "";
}

TEST(ConnInfoPasswords, FindsWhatLibpqSends) {
  auto pq = loadLibpq(kLibpqSoname);
  ASSERT_TRUE(pq.has_value()) << pq.error().message;
  struct Case {
    std::string conninfo;
    std::vector<std::string> want;
  };
  // An empty password is not listed. Where a URL can be read two ways both readings are wanted:
  // u:p@ss@h gives p, up to the first @, and p@ss, up to the last.
  const Case cases[] = {
      {"host=h user=u password=S3cret", {"S3cret"}},
      {"password = 'a b\\'c\\\\' host=h", {"a b'c\\"}},
      {"password=a\\ b user=u", {"a b"}},
      {"\tpassword=\n'x y'", {"x y"}},
      {"password=x password=y", {"x", "y"}},
      {"password='' user=u", {}},
      {"host=h user=u", {}},
      {"", {}},
      // libpq refuses the string; what was read before the fault stays.
      {"password=S3cret bogus", {"S3cret"}},
      {"password='unterminated", {"unterminated"}},
      {"postgresql://u:p%40ss@h:5432/db", {"p%40ss"}},
      {"postgres://u:pw@h/db?sslmode=disable&password=other", {"pw", "other"}},
      {"postgres://h/db?passw%6Frd=a%26b", {"a%26b"}},
      {"postgres://:pw@h", {"pw"}},
      {"postgres://u:p@ss@h/db", {"p", "p@ss"}},
      {"postgres://u:p?w@h/db", {"p?w"}},
      {"postgres://u@h/db", {}},
      {"postgres://u:pw@h/x@y", {"pw"}},
      {"postgres://u:@h/db?password=", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found = connInfoPasswords(c.conninfo);
    EXPECT_EQ(found, c.want) << c.conninfo;
    std::optional<std::string> sent = libpqPassword(*pq, c.conninfo);
    if (!sent || sent->empty()) continue;
    // Passwords from a URL are listed as written while libpq decodes them: p%40ss is found where
    // p@ss is sent, so a match in either form counts. The list may also hold more than libpq
    // sends, as with password=x password=y, where the last one wins.
    EXPECT_TRUE(
        std::any_of(found.begin(), found.end(),
                    [&](const std::string& password) { return password == *sent || percentDecode(password) == *sent; }))
        << c.conninfo << ": libpq sends " << *sent;
  }
}

}  // namespace
}  // namespace verdanth::platform
