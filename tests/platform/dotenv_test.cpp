/*
 * Covers .env support in two layers. parseDotenv turns text into ordered name and value entries or
 * an error naming the line; tables of cases pin down its grammar for quotes, comments and
 * references. applyDotenv reads a file, parses it and sets the process environment, so its tests
 * run in a fixture that unsets the variables first and restores them later. A variable already in
 * the environment wins over the file, yet references inside the file see the file's values alone.
 */
#include "internal/platform/os/dotenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace verdanth::platform {

// gtest finds this printer by argument-dependent lookup, so it has to stay in DotenvEntry's own
// namespace; inside the unnamed namespace below it would not be found.
void PrintTo(const DotenvEntry& e, std::ostream* os) { *os << e.name << "=[" << e.value << "]"; }

namespace {

using Entries = std::vector<DotenvEntry>;

struct ParseCase {
  const char* label;
  std::string text;
  Entries want;
};

// ASSERT leaves this helper at the first text that fails to parse, so later cases of that table do
// not run; a mere difference in entries lets the loop go on.
void expectParses(const std::vector<ParseCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = parseDotenv(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

// A repeated name keeps its first position but takes the last value: A=1, B=2, A=3 gives A=3, then
// B=2. A bare name is dropped when the text ends right after it, but is an error when more lines
// follow.
TEST(ParseDotenv, Statements) {
  expectParses({
      {"plain lines", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"colon separator, blanks around it", "A: 1\nB \t=\t 2\n", {{"A", "1"}, {"B", "2"}}},
      {"export prefix needs a blank after it",
       "export A=1\nexport\t  B=2\nexportC=3\n",
       {{"A", "1"}, {"B", "2"}, {"exportC", "3"}}},
      {"dots, digits, lower case in names", "a.b=1\nx_9=2\n", {{"a.b", "1"}, {"x_9", "2"}}},
      {"comments, blank lines, indentation", "# top\n\n \t\n# A=9\n  A=1\n\t# B=2\n", {{"A", "1"}}},
      {"empty values", "A=\nB=  \t\nC=", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"last value wins, first position kept", "A=1\nB=2\nA=3\n", {{"A", "3"}, {"B", "2"}}},
      {"CRLF line ends", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"lone CR ends an unquoted value", "A=x\rB=2\n", {{"A", "x"}, {"B", "2"}}},
      {"bare name on an unterminated last line is dropped", "A=1\nLAST", {{"A", "1"}}},
      {"same with export and trailing blanks", "A=1\nexport LAST \t", {{"A", "1"}}},
      {"comment without line end", "A=1\n# end", {{"A", "1"}}},
      {"empty name is parsed but not kept", "=x\nA=1\n", {{"A", "1"}}},
  });
}

// A "#" cuts the value if a blank stands before it, and the last such one counts: "x #y #z"
// becomes "x #y". A "#" that begins the value is data, even after skipped blanks, so "A= #v" gives
// "#v".
TEST(ParseDotenv, UnquotedValues) {
  expectParses({
      {"comment after a blank", "A=x #note\n", {{"A", "x"}}},
      {"comment after a tab", "A=x\t#note\n", {{"A", "x"}}},
      {"# without blank before it is data", "A=x#y\n", {{"A", "x#y"}}},
      {"only the last blank-preceded # cuts", "A=x #y #z\n", {{"A", "x #y"}}},
      {"value starting with # stays whole", "A= #v\nB=#v #c\n", {{"A", "#v"}, {"B", "#v"}}},
      {"inner blanks kept, outer trimmed", "A=  a  b \t\n", {{"A", "a  b"}}},
      {"backslashes are literal", "A=a\\nb\\\\c\\\"\n", {{"A", "a\\nb\\\\c\\\""}}},
      {"quotes not at the start are data", "A=it's \"x\"\n", {{"A", "it's \"x\""}}},
  });
}

TEST(ParseDotenv, QuotedValues) {
  expectParses({
      {"single quotes are literal", "A='a\\nb $X \\t # c'\n", {{"A", "a\\nb $X \\t # c"}}},
      {"double quotes take escapes", "A=\"a\\nb\\rc\\td\\\\e\\\"f\"\n", {{"A", "a\nb\rctd\\e\"f"}}},
      {"escaped quote does not close", "A='it\\'s'\nB=\"say \\\"hi\\\"\"\n", {{"A", "it\\'s"}, {"B", "say \"hi\""}}},
      {"values span lines", "A='l1\nl2'\nB=\"m1\n\n  m2\"\n", {{"A", "l1\nl2"}, {"B", "m1\n\n  m2"}}},
      {"CRLF inside a quoted value", "A=\"x\r\ny\"\r\n", {{"A", "x\ny"}}},
      {"blanks kept inside, skipped before", "A=  ' x '\n", {{"A", " x "}}},
      {"empty quotes", "A=''\nB=\"\"\n", {{"A", ""}, {"B", ""}}},
      {"next statement may follow on the line", "A='x' B=2\nC=\"y\" # c\n", {{"A", "x"}, {"B", "2"}, {"C", "y"}}},
      {"other quote kind is data", "A=\"it's\"\nB='say \"x\"'\n", {{"A", "it's"}, {"B", "say \"x\""}}},
  });
}

// Names in references are upper-case: with A=y, $Ab stays "$Ab" and does not become "yb", while
// $A.b ends the name at the dot. In double quotes escapes behave as if undone before references:
// \\$A first becomes \$A, and the backslash that is left then guards the reference, giving $A.
TEST(ParseDotenv, Expansion) {
  expectParses({
      {"plain and braced", "A=x\nB=$A-${A}.\n", {{"A", "x"}, {"B", "x-x."}}},
      {"inside double quotes", "A=x\nB=\"<$A>\"\n", {{"A", "x"}, {"B", "<x>"}}},
      {"not inside single quotes", "A=x\nB='$A'\n", {{"A", "x"}, {"B", "$A"}}},
      {"unknown name gives nothing", "B=[$NOPE]\n", {{"B", "[]"}}},
      // PATH is set in any test environment; the file alone is the source.
      {"environment is never consulted", "B=[$PATH]\n", {{"B", "[]"}}},
      {"only earlier lines count", "B=$A\nA=1\n", {{"B", ""}, {"A", "1"}}},
      {"latest earlier value", "A=1\nA=${A}2\n", {{"A", "12"}}},
      {"digits and underscores", "A_1=v\nB=$A_1\n", {{"A_1", "v"}, {"B", "v"}}},
      {"backslash keeps the reference",
       "A=x\nB=\\$A \\${A}\nC=\"\\$A\"\n",
       {{"A", "x"}, {"B", "$A ${A}"}, {"C", "$A"}}},
      {"escaped backslash then reference, double quoted", "A=x\nB=\"\\\\$A\"\n", {{"A", "x"}, {"B", "$A"}}},
      {"lower-case names stay as written",
       "a=x\nA=y\nB=$a ${a} $Ab ${Ab}\n",
       {{"a", "x"}, {"A", "y"}, {"B", "$a ${a} $Ab ${Ab}"}}},
      {"dollar without a name stays", "A=x\nB=$ $- ${} ${A $$A\n", {{"A", "x"}, {"B", "$ $- ${} ${A $x"}}},
      {"name ends at the first other character", "A=x\nB=$A.b$A-\n", {{"A", "x"}, {"B", "x.bx-"}}},
  });
}

TEST(ParseDotenv, MalformedFilesNameTheLine) {
  struct Case {
    const char* label;
    std::string text;
    // For an unclosed quote this is the line where the statement starts, not the end of the text
    // where the parser gives up.
    const char* line;
  };
  // The byte order mark is a literal of its own because a hex escape takes in every hex digit
  // after it, and the "A" of "A=1" would be read as one.
  const Case cases[] = {
      {"bare name followed by more lines", "A=1\nNAME\nB=2\n", "line 2:"},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "A=1\n",
       "line 1:"},
      {"invalid character in name", "A=1\n\nA-B=2\n", "line 3:"},
      {"non-ASCII letter in name", "\xC3\xA9=1\n", "line 1:"},
      {"unclosed single quote", "A=1\nB='x\n\n", "line 2:"},
      {"unclosed double quote (last one escaped)", "B=\"x\\\"\n", "line 1:"},
      {"junk after a closing quote", "A='x' y\n", "line 1:"},
      {"export alone on a line", "export\nA=1\n", "line 1:"},
      {"CRLF counts as one line end", "A=1\r\nB=2\r\nC D-\r\n", "line 3:"},
      {"comment marker inside a name", "A #x=1\n", "line 1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = parseDotenv(c.text);
    ASSERT_FALSE(got.has_value());
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(got.error().message.rfind(c.line, 0), 0u) << got.error().message;
  }
}

TEST(ParseDotenv, DoublingReferencesAreCutOff) {
  // Each line doubles A; a few dozen lines would need exabytes.
  std::string text = "A=" + std::string(1000, 'x') + "\n";
  for (int i = 0; i < 64; ++i) text += "A=$A$A\n";
  auto got = parseDotenv(text);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message.find("references"), std::string::npos) << got.error().message;
}

// Keeps an unset variable (nullopt) apart from one set to the empty string, a difference the tests
// below depend on.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

class ApplyDotenv : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every variable the files name starts unset and is put back afterwards.
    env_.unset("VERDANTH_DOTENV_HOST").unset("VERDANTH_DOTENV_URL").unset("VERDANTH_DOTENV_EMPTY");
    env_.unset("VERDANTH_DOTENV_FRESH");
  }

  std::string write(const std::string& text) { return dir_.write(".env", text); }

  testsupport::TempDir dir_;
  testsupport::ScopedEnv env_;
};

// The URL comes out as "paq", built from the file's own HOST=a, although the environment keeps
// "other". A variable set to the empty string counts as set, so "filled" is not applied.
TEST_F(ApplyDotenv, EnvironmentWinsAndExpansionUsesTheFile) {
  env_.set("VERDANTH_DOTENV_HOST", "other");
  env_.set("VERDANTH_DOTENV_EMPTY", "");
  auto applied =
      applyDotenv(write("VERDANTH_DOTENV_HOST=a\n"
                        "VERDANTH_DOTENV_URL=p${VERDANTH_DOTENV_HOST}q\n"
                        "VERDANTH_DOTENV_EMPTY=filled\n"
                        "export VERDANTH_DOTENV_FRESH='new value'\n"));
  EXPECT_TRUE(applied);
  EXPECT_EQ(env("VERDANTH_DOTENV_HOST"), "other");
  EXPECT_EQ(env("VERDANTH_DOTENV_URL"), "paq");
  EXPECT_EQ(env("VERDANTH_DOTENV_EMPTY"), "");
  EXPECT_EQ(env("VERDANTH_DOTENV_FRESH"), "new value");
}

// The lines before the broken one are well formed, so HOST staying unset shows that the whole text
// must parse before any variable is set.
TEST_F(ApplyDotenv, MalformedFileAppliesNothing) {
  auto applied = applyDotenv(write("VERDANTH_DOTENV_HOST=a\nBROKEN\nVERDANTH_DOTENV_FRESH=b\n"));
  EXPECT_EQ(env("VERDANTH_DOTENV_HOST"), std::nullopt);
  EXPECT_EQ(env("VERDANTH_DOTENV_FRESH"), std::nullopt);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message, "line 2: unexpected end of line in variable name");

  EXPECT_FALSE(applyDotenv(write("VERDANTH_DOTENV_HOST=a\nVERDANTH_DOTENV_FRESH='unclosed\n")));
  EXPECT_EQ(env("VERDANTH_DOTENV_HOST"), std::nullopt);
}

// Only a file that is there but cannot be used is an error: most hosts have
// no .env at all.
TEST_F(ApplyDotenv, UnusableFilesApplyNothing) {
  // An absent file is a success that changes nothing, whereas a directory in its place is an
  // error.
  EXPECT_TRUE(applyDotenv(dir_.path() + "/absent"));
  EXPECT_FALSE(applyDotenv(dir_.path()));

  // A FIFO with no writer would block a plain open forever.
  auto fifo = dir_.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(applyDotenv(fifo));

  // Far beyond any real .env file.
  EXPECT_FALSE(applyDotenv(write("VERDANTH_DOTENV_FRESH=1\n" + std::string(2 << 20, '\n'))));
  EXPECT_EQ(env("VERDANTH_DOTENV_FRESH"), std::nullopt);
}

}  // namespace
}  // namespace verdanth::platform
