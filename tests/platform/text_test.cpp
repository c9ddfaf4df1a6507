#include "internal/platform/text/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace verdanth::platform {
namespace {

TEST(Text, TrimAndCompare) {
  EXPECT_EQ(trim(" \t\v\f\r\nx y\n "), "x y");
  EXPECT_EQ(trimBlanks(" \tx\n\t "), "x\n");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_TRUE(equalsIgnoreCase("Content-LENGTH", "content-length"));
  EXPECT_FALSE(equalsIgnoreCase("\xC3\x89", "\xC3\xA9"));  // É, é: only ASCII letters fold
  EXPECT_FALSE(equalsIgnoreCase("ab", "abc"));
  EXPECT_EQ(toLower("HTTP/1.1 OK \xC3\x89"), "http/1.1 ok \xC3\x89");
  EXPECT_TRUE(allDigits("0123"));
  EXPECT_FALSE(allDigits(""));
  EXPECT_FALSE(allDigits("12a"));
}

TEST(Text, WholeTextNumbers) {
  EXPECT_EQ(parseU64("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", " 1", "1 ", "+1", "-1", "18446744073709551616", "1.0"}) {
    EXPECT_EQ(parseU64(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(parseHex64("1F90"), 0x1F90u);
  EXPECT_EQ(parseHex64("1f90"), 0x1F90u);
  for (const char* bad : {"", "0x1F", "1G", "-1"}) EXPECT_EQ(parseHex64(bad), std::nullopt) << bad;
  EXPECT_EQ(parseI32("+42"), 42);
  EXPECT_EQ(parseI32("-2147483648"), -2147483648);
  for (const char* bad : {"+", "+-1", "2147483648", "4x", ""}) EXPECT_EQ(parseI32(bad), std::nullopt) << bad;
  EXPECT_EQ(parseI64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parseI64("9223372036854775807"), INT64_MAX);
  for (const char* bad : {"+", "+-1", "9223372036854775808", "1.5", " 1", ""}) {
    EXPECT_EQ(parseI64(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(parseFiniteDouble("1000.50"), 1000.5);
  for (const char* bad : {"nan", "inf", "1e400", "1,5", ""}) EXPECT_EQ(parseFiniteDouble(bad), std::nullopt) << bad;
}

TEST(Text, FieldsAndLines) {
  std::string_view f[2];
  EXPECT_EQ(splitFields("  a\tb  c\n", f), 3u);
  EXPECT_EQ(f[0], "a");
  EXPECT_EQ(f[1], "b");

  std::vector<std::string_view> walked;
  Fields fields("  a\tb  c\n");
  for (std::string_view field; fields.next(field);) walked.push_back(field);
  EXPECT_EQ(walked, (std::vector<std::string_view>{"a", "b", "c"}));

  // Converting while walking takes exactly what parseU64 takes.
  for (const char* word : {"0", "007", "18446744073709551615", "18446744073709551616", "99999999999999999999", "+1",
                           "-1", "1.0", "12a", "x"}) {
    const std::string text = std::string("\t ") + word + " 5\n";
    Fields one(text);
    std::string_view field;
    std::optional<std::uint64_t> value;
    ASSERT_TRUE(one.nextU64(field, value)) << word;
    EXPECT_EQ(field, word);
    EXPECT_EQ(value, parseU64(word)) << word;
    ASSERT_TRUE(one.nextU64(field, value));
    EXPECT_EQ(value, 5u);
    EXPECT_FALSE(one.nextU64(field, value));
  }

  std::vector<std::string_view> seen;
  Lines lines("one\n\nthree\nlast");
  for (std::string_view line; lines.next(line);) seen.push_back(line);
  EXPECT_EQ(seen, (std::vector<std::string_view>{"one", "", "three", "last"}));
  Lines trailing("one\n");
  std::string_view line;
  EXPECT_TRUE(trailing.next(line));
  EXPECT_FALSE(trailing.next(line));
}

}  // namespace
}  // namespace verdanth::platform
