/*
 * Pins down the exact text a JSON writer appends to a string: numbers, escaped strings, and the
 * commas and colons of nested documents. Most tests compare against literal expected text, through
 * two helpers that write a single value into an empty string. Doubles are also tested with random
 * bit patterns, by parsing the text back. The writer tracks the separators itself, so callers just
 * issue begin, key, value and end calls in document order.
 */
#include "internal/platform/text/json.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace verdanth::platform {
namespace {

std::string numberText(double value) {
  std::string out;
  JsonWriter w(out);
  EXPECT_TRUE(w.number(value)) << value;
  return out;
}

std::string stringText(std::string_view text) {
  std::string out;
  JsonWriter w(out);
  w.string(text);
  return out;
}

TEST(JsonWriterNumber, WritesShortestTextInPlainOrExponentForm) {
  struct Case {
    double value;
    const char* expected;
  };
  // The boundary cases come in pairs. 1e-6 is still plain, while the next double below it takes
  // the exponent form; 1e21 takes the exponent form, while the next double below it is plain, its
  // 16 significant digits padded with zeros to 21. The sum 0.1 + 0.2 needs 17 digits to read back
  // as the same double, and -0.0 keeps its sign.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {25, "25"},
      {-50, "-50"},
      {12.5, "12.5"},
      {1234.5678, "1234.5678"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.000123, "0.000123"},
      {1e-6, "0.000001"},
      {-1.5e-6, "-0.0000015"},
      {std::nextafter(1e-6, 0.0), "9.999999999999997e-7"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {-DBL_MAX, "-1.7976931348623157e+308"},
      {DBL_MIN, "2.2250738585072014e-308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numberText(c.value), c.expected) << c.expected;
  }
}

// Any double must read back exactly, and use the exponent form exactly when
// it lies outside [1e-6, 1e21).
TEST(JsonWriterNumber, RandomDoublesReadBackExactly) {
  // The fixed seed yields the same sequence on each run, so a failure can be reproduced.
  std::mt19937_64 bits(20240601);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t pattern = bits();
    double value;
    // Random bits, not random values, so that all exponents turn up, subnormals included. Patterns
    // that form NaN or infinity are skipped, because number() refuses them.
    std::memcpy(&value, &pattern, sizeof value);
    if (!std::isfinite(value)) continue;
    if (i % 2 == 0) {
      // Half of the cases near the plain/exponent boundaries.
      int exponent = 0;
      // frexp leaves a fraction of magnitude 0.5 up to 1, and its own exponent is discarded. The
      // new one lies between -80 and 79, which spans both limits: 1e-6 is about 2^-20 and 1e21
      // about 2^70.
      value = std::ldexp(std::frexp(value, &exponent), static_cast<int>(pattern % 160) - 80);
    }
    const std::string text = numberText(value);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    // The sign is compared separately because -0.0 == 0.0 would hide a lost minus.
    ASSERT_EQ(std::signbit(std::strtod(text.c_str(), nullptr)), std::signbit(value)) << text;
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
    ASSERT_EQ(text.find('e') == std::string::npos, plain) << text;
    // The exponent form must be the shortest too: no ".0" before the e and no zero-padded exponent
    // such as 1e-07.
    ASSERT_EQ(text.find(".0e"), std::string::npos) << text;
    ASSERT_EQ(text.find("e+0"), std::string::npos) << text;
    ASSERT_EQ(text.find("e-0"), std::string::npos) << text;
    if (plain && value == std::trunc(value)) {
      ASSERT_EQ(text.find('.'), std::string::npos) << text;
    }
  }
}

TEST(JsonWriterNumber, RejectsNonFiniteAndWritesNothing) {
  for (double value : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    // The text already in the buffer shows that a refused number leaves nothing behind, not even a
    // separator or part of a word.
    std::string out = "[1";
    JsonWriter w(out);
    EXPECT_FALSE(w.number(value));
    EXPECT_EQ(out, "[1");
  }
}

TEST(JsonWriterInteger, WritesDecimalAcrossTheRange) {
  std::string out;
  JsonWriter w(out);
  w.beginArray();
  w.integer(0);
  w.integer(-7);
  // The smallest int64 has no positive counterpart, so a writer that negates first would overflow
  // here. The largest uint64 does not fit in int64 at all, hence the separate unsigned method.
  w.integer(std::numeric_limits<std::int64_t>::min());
  w.integer(std::numeric_limits<std::int64_t>::max());
  w.unsignedInteger(0);
  w.unsignedInteger(std::numeric_limits<std::uint64_t>::max());
  w.endArray();
  EXPECT_EQ(out, "[0,-7,-9223372036854775808,9223372036854775807,0,18446744073709551615]");
}

TEST(JsonWriterString, EscapesEveryControlCharacter) {
  for (int c = 0; c < 0x20; ++c) {
    std::string expected;
    switch (c) {
      case '\b': expected = "\\b"; break;
      case '\f': expected = "\\f"; break;
      case '\n': expected = "\\n"; break;
      case '\r': expected = "\\r"; break;
      case '\t': expected = "\\t"; break;
      default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04x", c);
        expected = hex;
      }
    }
    const char ch = static_cast<char>(c);
    // The length is passed explicitly; as a C string, the character 0 would read as empty text.
    EXPECT_EQ(stringText(std::string_view(&ch, 1)), "\"" + expected + "\"") << c;
  }
}

TEST(JsonWriterString, EscapesAndCopiesByTheWireRules) {
  struct Case {
    const char* name;
    std::string input;
    const char* expected;
  };
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain ascii", "redis-main 6379", R"("redis-main 6379")"},
      {"quote and backslash", R"(say "C:\tmp")", R"("say \"C:\\tmp\"")"},
      {"html characters", "a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"escaped hex is lower case", "\x1f\x1b", R"("\u001f\u001b")"},
      {"embedded nul", std::string("a\0b", 3), R"("a\u0000b")"},
      {"del and slash stay raw", "\x7f/", "\"\x7f/\""},
      {"line separator", "a\u2028b", R"("a\u2028b")"},
      {"paragraph separator", "\u2029", R"("\u2029")"},
      {"neighbours of the separators stay raw", "\u2027\u202a", "\"\u2027\u202a\""},
      {"korean raw", "연결 거부됨: 서버<db>", "\"연결 거부됨: 서버\\u003cdb\\u003e\""},
      {"four-byte character raw", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"largest code point raw", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
      {"replacement character itself raw", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      // Invalid UTF-8: one \ufffd per maximal invalid subpart.
      {"lone continuation", "a\x80z", R"("a\ufffdz")"},
      {"two continuations", "\x80\xBF", R"("\ufffd\ufffd")"},
      {"lead byte at the end", "ab\xC3", R"("ab\ufffd")"},
      {"truncated 3-byte at the end", "\xEC\x95", R"("\ufffd")"},
      {"truncated 3-byte before ascii", "\xEC\x95x", R"("\ufffdx")"},
      {"truncated 4-byte before ascii", "\xF0\x9F\x98<", R"("\ufffd\u003c")"},
      {"truncated then valid korean", "\xEC\x95\xEC\x95\x88", "\"\\ufffd\xEC\x95\x88\""},
      {"overlong 2-byte", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"overlong C1", "\xC1\xBF", R"("\ufffd\ufffd")"},
      {"overlong 3-byte", "\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},
      {"overlong 4-byte", "\xF0\x80\x80\xAF", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"byte F5", "\xF5\x80", R"("\ufffd\ufffd")"},
      {"bytes F8 FE FF", "\xF8\xFE\xFF", R"("\ufffd\ufffd\ufffd")"},
      {"invalid between escapes", "&\xFF\n", R"("\u0026\ufffd\n")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stringText(c.input), c.expected) << c.name;
  }
}

TEST(JsonWriterString, KeysAreEscapedLikeValues) {
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("a\"<\xFF");
  w.boolean(true);
  w.endObject();
  EXPECT_EQ(out, R"({"a\"\u003c\ufffd":true})");
}

// Covers the places where separators go wrong: the value after a key takes no comma, empty
// containers count as elements, and after an inner container closes, the outer one must still know
// that it already has an element.
TEST(JsonWriterStructure, PlacesCommasAndColonsInNestedDocuments) {
  std::string out = "prefix:";  // the writer appends, never clears
  JsonWriter w(out);
  w.beginObject();
  w.key("a");
  w.beginArray();
  w.integer(1);
  w.beginObject();
  w.key("b");
  w.null();
  w.endObject();
  w.beginArray();
  w.endArray();
  w.beginObject();
  w.endObject();
  w.string("s");
  w.endArray();
  w.key("c");
  w.beginObject();
  w.key("d");
  w.boolean(true);
  w.key("e");
  EXPECT_TRUE(w.number(0.5));
  w.key("f");
  w.unsignedInteger(2);
  w.endObject();
  w.key("g");
  w.boolean(false);
  w.endObject();
  EXPECT_EQ(out, R"(prefix:{"a":[1,{"b":null},[],{},"s"],"c":{"d":true,"e":0.5,"f":2},"g":false})");
}

}  // namespace
}  // namespace verdanth::platform
