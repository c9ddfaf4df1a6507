/*
 * Runs Load over small JSON documents and checks either the decoded service list or a fragment of
 * the error message. The LoadTest cases put their text in a temporary directory and load it with
 * platform::definedEnv as the variable lookup, so a test that needs variables sets them before it
 * loads. Larger tests are tables of cases, with the case name or input streamed into failed
 * checks. The last test calls expandEnvVars directly with a lookup backed by a map, which covers
 * substitution without files or JSON.
 */
#include "internal/config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/os/env.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace verdanth::config {
namespace {

namespace fs = std::filesystem;

// Builds long inputs without spelling them out; a count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class LoadTest : public ::testing::Test {
 protected:
  // Returns what the directory helper gives back, which the tests use as the path for Load. With
  // the default name, repeated calls in one test aim at the same file, so load one document before
  // writing the next.
  std::string write(const std::string& text, const std::string& name = "services.json") {
    return tmp_.write(name, text);
  }

  // The text reaches the file with its ${...} references untouched; they are replaced during Load,
  // so variables must be set before this call, not merely before the result is read.
  platform::Result<std::vector<ServiceConfig>> loadText(const std::string& text) {
    return Load(write(text), platform::definedEnv);
  }

  // GoogleTest builds a new fixture object for each TEST_F, so files written by one test are not
  // seen through this member in another.
  testsupport::TempDir tmp_;
};

// A missing file counts as "no services configured": the result holds a value, and that value is
// an empty list.
TEST_F(LoadTest, NothingAtThePathIsAnEmptyList) {
  auto services = Load(tmp_.path() + "/absent.json", platform::definedEnv);
  ASSERT_TRUE(services.has_value()) << services.error().message;
  EXPECT_TRUE(services->empty());
}

TEST_F(LoadTest, UnreadablePathsAreErrorsNamingThePath) {
  // A real regular file is needed here, because using it as a path component makes the system
  // report "Not a directory" instead of "No such file", which Load would turn into an empty list.
  std::string file = write("[]");
  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      // Walking through a regular file as if it were a directory is not "missing".
      {"through a file", file + "/services.json", "Not a directory"},
      {"a directory", tmp_.path(), "Is a directory"},
  };
  for (const Case& c : cases) {
    auto services = Load(c.path, platform::definedEnv);
    ASSERT_FALSE(services.has_value()) << c.name;
    // Both the path and the system's reason must appear, so a reader of the message learns which
    // file failed and why.
    EXPECT_NE(services.error().message.find(c.path), std::string::npos) << services.error().message;
    EXPECT_NE(services.error().message.find(c.reason), std::string::npos) << services.error().message;
  }
}

TEST_F(LoadTest, EmptyListsAreNotErrors) {
  // A top-level null means the same as [], and JSON whitespace around or inside the value changes
  // nothing. This differs from a file of zero bytes, which is refused as invalid JSON.
  for (const char* text : {"[]", "null", " \n\t[ ]\r\n", "  null  "}) {
    auto services = loadText(text);
    ASSERT_TRUE(services.has_value()) << text << ": " << services.error().message;
    EXPECT_TRUE(services->empty()) << text;
  }
}

// Each of these fails the whole file; `want` is a piece of the error text.
TEST_F(LoadTest, RejectedDocuments) {
  struct Case {
    const char* name;
    // Held as std::string because the row for too many entries is assembled at run time.
    std::string text;
    std::string want;
  };
  // Entry numbers in messages count from 1, so the 7 in [{}, 7] is entry 2. The oversized ports
  // cover separate ranges: 9223372036854775808 is one above INT64_MAX but fits an unsigned 64-bit
  // integer, while 18446744073709551616 is 2^64 and fits neither; both must give the same range
  // error. 1e400 overflows a double and is refused as syntax. The last row has 10000 objects plus
  // a null, 10001 entries, one past the limit, which also shows that null elements count.
  const Case cases[] = {
      {"zero bytes", "", "invalid JSON"},
      {"byte-order mark", "\xEF\xBB\xBF[]", "byte-order mark"},
      {"trailing comma", R"([{"name":"a"},])", "invalid JSON"},
      {"trailing comma in object", R"([{"name":"a",}])", "invalid JSON"},
      {"text after the value", "[] x", "invalid JSON"},
      {"two documents", "[] []", "invalid JSON"},
      {"comment", "[/* none */]", "invalid JSON"},
      {"single quotes", "[{'name':'a'}]", "invalid JSON"},
      {"invalid UTF-8", "[{\"name\":\"\xC3\x28\"}]", "invalid JSON"},
      {"top-level object", R"({"name":"a"})", "cannot decode object into the service list: array expected"},
      {"top-level string", R"("a")", "cannot decode string into the service list"},
      {"top-level number", "5", "cannot decode number into the service list"},
      {"top-level boolean", "true", "cannot decode boolean into the service list"},
      {"number element", R"([{}, 7])", "cannot decode number into entry 2: object expected"},
      {"array element", R"([[]])", "cannot decode array into entry 1: object expected"},
      {"quoted port", R"([{"port":"5432"}])", R"(cannot decode string into field "port" of entry 1: integer expected)"},
      {"fraction port", R"([{"port":5432.0}])", "number with a fraction or exponent into field \"port\""},
      {"exponent port", R"([{"port":1e3}])", "number with a fraction or exponent into field \"port\""},
      {"port above int64", R"([{"port":9223372036854775808}])", "number out of the 64-bit range"},
      {"port above uint64", R"([{"port":18446744073709551616}])", "number out of the 64-bit range"},
      {"port below int64", R"([{"port":-9223372036854775809}])", "number out of the 64-bit range"},
      {"port beyond double", R"([{"port":1e400}])", "invalid JSON"},
      {"db port as text", R"([{"db":{"port":"5432"}}])", R"(field "db.port" of entry 1: integer expected)"},
      {"true in a text field", R"([{"name":true}])",
       R"(cannot decode boolean into field "name" of entry 1: string expected)"},
      {"false in a port", R"([{"port":false}])", R"(cannot decode boolean into field "port")"},
      {"number in a text field", R"([{"name":"a"},{"name":5}])",
       R"(cannot decode number into field "name" of entry 2: string expected)"},
      {"object in a text field", R"([{"url":{}}])", R"(cannot decode object into field "url")"},
      {"array in db", R"([{"db":[]}])", R"(cannot decode array into field "db" of entry 1: object expected)"},
      {"text in db", R"([{"db":"host=x"}])", R"(cannot decode string into field "db")"},
      {"boolean in db field", R"([{"db":{"sslmode":false}}])", R"(field "db.sslmode")"},
      // A later valid value does not undo a mismatch.
      {"mismatch then valid duplicate", R"([{"port":"1","port":2}])", R"(field "port")"},
      // The first mismatch is the one named.
      {"first mismatch named", R"([{"name":"a"},{"port":"1","name":2},{"url":3}])",
       R"(cannot decode string into field "port" of entry 2)"},
      // Syntax is judged on the whole document before any type mismatch.
      {"syntax error after mismatch", R"([{"name":1},{"name":"b",}])", "invalid JSON"},
      {"syntax error after top-level mismatch", R"({"a":1,})", "invalid JSON"},
      {"too many entries", "[" + repeat("{},", 10000) + "null]", "more than 10000 entries"},
  };
  for (const Case& c : cases) {
    auto services = loadText(c.text);
    ASSERT_FALSE(services.has_value()) << c.name;
    const std::string& message = services.error().message;
    EXPECT_NE(message.find(c.want), std::string::npos) << c.name << ": " << message;
    // Rows refused for syntax must not mention decoding as well. This matters for the rows holding
    // both a mismatch and a syntax error, such as {"a":1,}, where reporting the mismatch first
    // would break the rule that syntax is judged first.
    if (c.want.starts_with("invalid JSON")) {
      EXPECT_EQ(message.find("cannot decode"), std::string::npos) << c.name << ": " << message;
    }
  }
}

TEST_F(LoadTest, DecodesEveryFieldWithEscapes) {
  auto services = loadText(R"([
    {"type":"postgres","name":"db \"main\"","runtime":"docker","container":"pg-1",
     "db":{"host":"10.0.0.5","port":6543,"user":"mon","password":"p\\w","dbname":"app","sslmode":"require"},
     "dsn":"host=x","addr":"r:6379","password":"rp","url":"http://u","status_url":"http://s",
     "port":-9223372036854775808,"process":"\u0070ostgres"},
    {"port":9223372036854775807},
    {"port":-0}
  ])");
  ASSERT_TRUE(services.has_value()) << services.error().message;
  // An ASSERT, not an EXPECT, because the lines below index up to element 2 and would read past
  // the end of a shorter list.
  ASSERT_EQ(services->size(), 3u);
  const ServiceConfig& s = (*services)[0];
  EXPECT_EQ(s.Type, "postgres");
  EXPECT_EQ(s.Name, "db \"main\"");
  EXPECT_EQ(s.Runtime, "docker");
  EXPECT_EQ(s.Container, "pg-1");
  // Stops the test before the optional is dereferenced.
  ASSERT_TRUE(s.DB.has_value());
  EXPECT_EQ(s.DB->Host, "10.0.0.5");
  EXPECT_EQ(s.DB->Port, 6543);
  EXPECT_EQ(s.DB->User, "mon");
  EXPECT_EQ(s.DB->Password, "p\\w");
  EXPECT_EQ(s.DB->DBName, "app");
  EXPECT_EQ(s.DB->SSLMode, "require");
  EXPECT_EQ(s.DSN, "host=x");
  EXPECT_EQ(s.Addr, "r:6379");
  EXPECT_EQ(s.Password, "rp");
  EXPECT_EQ(s.URL, "http://u");
  EXPECT_EQ(s.StatusURL, "http://s");
  EXPECT_EQ(s.Port, INT64_MIN);
  EXPECT_EQ(s.Process, "postgres");
  EXPECT_EQ((*services)[1].Port, INT64_MAX);
  // Negative zero written without a fraction is still an integer, so it decodes to 0 instead of
  // being refused.
  EXPECT_EQ((*services)[2].Port, 0);
}

TEST_F(LoadTest, RuntimeDefaultsToNative) {
  // Missing, empty and null runtimes all become "native", and so does a null element. Other text
  // is kept as written: "Native" keeps its capital, since ignoring case applies to keys and not to
  // values.
  auto services = loadText(R"([
    {"name":"absent"}, {"runtime":""}, {"runtime":null}, null, {"runtime":"docker"}, {"runtime":"Native"}
  ])");
  ASSERT_TRUE(services.has_value()) << services.error().message;
  std::vector<std::string> runtimes;
  for (const ServiceConfig& s : *services) runtimes.push_back(s.Runtime);
  // Comparing the whole vector also checks that entries keep their document order and that the
  // null element is not dropped, which would shift the ones after it.
  EXPECT_EQ(runtimes, (std::vector<std::string>{"native", "native", "native", "native", "docker", "Native"}));
  // The null element is an entry with nothing else set.
  const ServiceConfig& empty = (*services)[3];
  EXPECT_TRUE(empty.Type.empty() && empty.Name.empty() && !empty.DB && empty.Port == 0);
}

TEST_F(LoadTest, KeysMatchIgnoringCase) {
  // "\u017F" is the long s, which folds onto s.
  auto services = loadText(R"([{
    "TYPE":"nginx", "Name":"n", "rUnTiMe":"docker", "Status_URL":"http://s",
    "proce\u017F\u017F":"nginx", "DB":{"HOST":"h","DbName":"d","\u017FSLMODE":"verify-full"},
    "Status-URL":"ignored", "type_":"ignored", "urls":"ignored", "n\u0061me2":"ignored"
  }])");
  ASSERT_TRUE(services.has_value()) << services.error().message;
  const ServiceConfig& s = (*services)[0];
  EXPECT_EQ(s.Type, "nginx");
  EXPECT_EQ(s.Name, "n");
  EXPECT_EQ(s.Runtime, "docker");
  EXPECT_EQ(s.StatusURL, "http://s");
  EXPECT_EQ(s.Process, "nginx");
  ASSERT_TRUE(s.DB.has_value());
  EXPECT_EQ(s.DB->Host, "h");
  EXPECT_EQ(s.DB->DBName, "d");
  EXPECT_EQ(s.DB->SSLMode, "verify-full");
  // The document holds "urls", so an empty URL shows that a key merely starting with a known name
  // is not taken for it.
  EXPECT_TRUE(s.URL.empty());
}

// Values under unknown keys need only be valid JSON. 99999999999999999999 is accepted under "big",
// though under "port" it would be out of range, and the port and name nested in "notes" must not
// leak into the entry.
TEST_F(LoadTest, UnknownKeysAreIgnoredWhateverTheyHold) {
  auto services = loadText(R"([{
    "notes":{"port":"not ours","db":[true,{"name":1}]}, "tags":["a",1,null,false,[{}]],
    "flag":true, "ratio":1.5e300, "big":99999999999999999999, "none":null,
    "db":{"options":{"port":"x"},"comment":false,"port":5433},
    "name":"kept"
  }])");
  ASSERT_TRUE(services.has_value()) << services.error().message;
  const ServiceConfig& s = (*services)[0];
  EXPECT_EQ(s.Name, "kept");
  // Still at its default: the nested "port" under "notes" and the one inside db belong to other
  // objects.
  EXPECT_EQ(s.Port, 0);
  ASSERT_TRUE(s.DB.has_value());
  EXPECT_EQ(s.DB->Port, 5433);
}

TEST_F(LoadTest, DuplicateKeys) {
  struct Case {
    const char* name;
    std::string entry;
    std::string wantName;
    std::int64_t wantPort;
    // std::nullopt expects no db settings at all, while DBConn{} expects them to be present with
    // nothing filled in. The two differ because an empty db object still leads to a connection
    // string built from defaults.
    std::optional<DBConn> wantDb;
  };
  // Repeated keys apply in document order. Text and numbers are overwritten, and null leaves them
  // alone. A repeated db object is merged field by field: host h and port 1, followed by port 2
  // and user u, give h, 2 and u. A null db discards what was gathered, so the host is gone when a
  // third db sets just the user.
  const Case cases[] = {
      {"later text wins", R"({"name":"a","name":"b"})", "b", 0, std::nullopt},
      {"later key of other case wins", R"({"name":"a","NAME":"b"})", "b", 0, std::nullopt},
      {"null keeps the earlier text", R"({"name":"a","name":null})", "a", 0, std::nullopt},
      {"later port wins", R"({"port":1,"port":2})", "", 2, std::nullopt},
      {"null keeps the earlier port", R"({"port":1,"port":null})", "", 1, std::nullopt},
      {"db objects merge", R"({"db":{"host":"h","port":1},"db":{"port":2,"user":"u"}})", "", 0,
       DBConn{.Host = "h", .Port = 2, .User = "u"}},
      {"db null removes the settings", R"({"db":{"host":"h"},"db":null})", "", 0, std::nullopt},
      {"db after null starts afresh", R"({"db":{"host":"h"},"db":null,"db":{"user":"u"}})", "", 0, DBConn{.User = "u"}},
      {"empty db is present", R"({"db":{}})", "", 0, DBConn{}},
      {"null inside db keeps the value", R"({"db":{"host":"h","host":null}})", "", 0, DBConn{.Host = "h"}},
  };
  // Compares field by field, so a field added to DBConn has to be added here too or a difference
  // in it goes unnoticed.
  auto same = [](const DBConn& a, const DBConn& b) {
    return a.Host == b.Host && a.Port == b.Port && a.User == b.User && a.Password == b.Password &&
           a.DBName == b.DBName && a.SSLMode == b.SSLMode;
  };
  for (const Case& c : cases) {
    auto services = loadText("[" + c.entry + "]");
    ASSERT_TRUE(services.has_value()) << c.name << ": " << services.error().message;
    const ServiceConfig& s = (*services)[0];
    EXPECT_EQ(s.Name, c.wantName) << c.name;
    EXPECT_EQ(s.Port, c.wantPort) << c.name;
    // Equal presence is asserted first, so that a wanted DBConn guarantees s.DB can be
    // dereferenced below.
    ASSERT_EQ(s.DB.has_value(), c.wantDb.has_value()) << c.name;
    if (c.wantDb) {
      EXPECT_TRUE(same(*s.DB, *c.wantDb))
          << c.name << ": host=" << s.DB->Host << " port=" << s.DB->Port << " user=" << s.DB->User;
    }
  }
}

TEST_F(LoadTest, EnvironmentReferences) {
  testsupport::ScopedEnv env;
  // An empty variable and an undefined one are kept apart on purpose: the first is replaced by
  // nothing, the second leaves its reference in the text.
  env.set("VERDANTH_TEST_PORT", "5432").set("VERDANTH_TEST_EMPTY", "").unset("VERDANTH_TEST_UNDEFINED");
  // This value closes the string it lands in and opens a new key; the quote already in the
  // template then closes "injected", so the result is still valid JSON.
  env.set("VERDANTH_TEST_INJECT", R"(x", "name": "injected)");

  // A quoted reference stays a string, so the port is refused...
  auto quoted = loadText(R"([{"port":"${VERDANTH_TEST_PORT}"}])");
  ASSERT_FALSE(quoted.has_value());
  EXPECT_NE(quoted.error().message.find(R"(field "port")"), std::string::npos) << quoted.error().message;

  // ...while a bare one supplies the number.
  auto bare = loadText(R"([{"port":${VERDANTH_TEST_PORT}, "db":{"port":${VERDANTH_TEST_PORT}}}])");
  ASSERT_TRUE(bare.has_value()) << bare.error().message;
  EXPECT_EQ((*bare)[0].Port, 5432);
  EXPECT_EQ((*bare)[0].DB->Port, 5432);

  // Inside a string an unreplaced reference is ordinary text, so the document still parses and the
  // name keeps it literally.
  auto kept = loadText(R"([{"name":"${VERDANTH_TEST_UNDEFINED}","url":"a${VERDANTH_TEST_EMPTY}b"}])");
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  EXPECT_EQ((*kept)[0].Name, "${VERDANTH_TEST_UNDEFINED}");
  EXPECT_EQ((*kept)[0].URL, "ab");

  // Outside a string the leftover ${...} is not a JSON value, so the same undefined variable now
  // makes the whole document fail.
  auto numberPosition = loadText(R"([{"port":${VERDANTH_TEST_UNDEFINED}}])");
  ASSERT_FALSE(numberPosition.has_value());
  EXPECT_NE(numberPosition.error().message.find("invalid JSON"), std::string::npos);

  // Values are not escaped: a double quote rewrites the document.
  auto injected = loadText(R"([{"password":"${VERDANTH_TEST_INJECT}"}])");
  ASSERT_TRUE(injected.has_value()) << injected.error().message;
  EXPECT_EQ((*injected)[0].Password, "x");
  EXPECT_EQ((*injected)[0].Name, "injected");
}

TEST_F(LoadTest, SyntaxErrorsDoNotQuoteSubstitutedSecrets) {
  struct Case {
    const char* name;
    const char* value;
  };
  // Each value breaks the syntax in its own way once substituted: the quote ends the string early
  // and leaves retpw behind, a raw tab is not allowed inside a JSON string, and \q is not a JSON
  // escape.
  const Case cases[] = {
      {"quote", "sec\"retpw"},
      {"control character", "secret\tpw"},
      {"bad escape", "secret\\qpw"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that each case works with its own environment object and value.
    testsupport::ScopedEnv env;
    env.set("VERDANTH_TEST_SECRET", c.value);
    auto services = loadText(R"([{"password":"${VERDANTH_TEST_SECRET}"}])");
    ASSERT_FALSE(services.has_value()) << c.name;
    const std::string& message = services.error().message;
    EXPECT_NE(message.find("invalid JSON"), std::string::npos) << c.name << ": " << message;
    // Each secret begins with "sec" and ends with "pw", so searching for both pieces also catches
    // a message that quotes just the text before or after the bad character.
    EXPECT_EQ(message.find("sec"), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(message.find("pw"), std::string::npos) << c.name << ": " << message;
  }
}

TEST(ExpandEnvVars, References) {
  // The lookup handed in is all expansion asks; the environment is not read.
  const std::map<std::string, std::string> variables{{"VERDANTH_TEST_A", "va"},
                                                     {"VERDANTH_TEST_EMPTY", ""},
                                                     {"VERDANTH_TEST_NESTED", "${VERDANTH_TEST_A}"},
                                                     {"VERDANTH_TEST_2x", "vd"}};
  // Returns std::nullopt for unknown names and an empty string for VERDANTH_TEST_EMPTY; expansion
  // relies on that difference to keep one reference and erase the other.
  auto lookup = [&variables](const char* name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  testsupport::ScopedEnv env;
  // Defined in the environment but absent from the map, so its reference must stay in the output;
  // reading the environment would replace it.
  env.set("VERDANTH_TEST_UNDEFINED", "from the environment");
  struct Case {
    const char* in;
    const char* want;
  };
  // Text that is not a complete reference to a known name passes through unchanged, including an
  // unclosed brace, a space after the brace and the shell's :- default form. In
  // "$${VERDANTH_TEST_A}" the first dollar is plain text, giving "$va". In "${${VERDANTH_TEST_A}}"
  // the inner reference is replaced and the outer "${" and "}" remain, giving "${va}".
  const Case cases[] = {
      {"${VERDANTH_TEST_A}", "va"},
      {"x${VERDANTH_TEST_A}y${VERDANTH_TEST_A}z", "xvayvaz"},
      {"${VERDANTH_TEST_2x}", "vd"},
      {"${VERDANTH_TEST_EMPTY}", ""},
      {"[${VERDANTH_TEST_UNDEFINED}]", "[${VERDANTH_TEST_UNDEFINED}]"},
      {"${verdanth_test_a}", "${verdanth_test_a}"},
      {"${VERDANTH_TEST_NESTED}", "${VERDANTH_TEST_A}"},  // substituted values are not rescanned
      {"$${VERDANTH_TEST_A}", "$va"},
      {"${${VERDANTH_TEST_A}}", "${va}"},
      {"$VERDANTH_TEST_A", "$VERDANTH_TEST_A"},
      {"${}", "${}"},
      {"${1A}", "${1A}"},
      {"${VERDANTH-TEST}", "${VERDANTH-TEST}"},
      {"${VERDANTH_TEST_A:-x}", "${VERDANTH_TEST_A:-x}"},
      {"${ VERDANTH_TEST_A}", "${ VERDANTH_TEST_A}"},
      {"${VERDANTH_TEST_A", "${VERDANTH_TEST_A"},
      {"$", "$"},
      {"${", "${"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expandEnvVars(c.in, lookup), c.want) << c.in;
  }
}

}  // namespace
}  // namespace verdanth::config
