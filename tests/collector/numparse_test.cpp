#include "internal/collector/numparse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace verdanth::collector {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMaxDouble = std::numeric_limits<double>::max();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(RoundF, HalvesAwayFromZero) {
  struct Case {
    double value;
    int places;
    double want;
  };
  const Case cases[] = {
      {0.25, 1, 0.3},
      {-0.25, 1, -0.3},
      {2.5, 0, 3.0},
      {-2.5, 0, -3.0},
      {0.05, 1, 0.1},
      {12.34, 1, 12.3},
      {-12.36, 1, -12.4},
      {99.96, 1, 100.0},
      {0.0, 1, 0.0},
      {1250.0, -2, 1300.0},
      {-1250.0, -2, -1300.0},
      {0.5, 2, 0.5},
      {1e300, 1, 1e300},
      // Scaling would overflow; the value has no fraction to round anyway.
      {kMaxDouble, 1, kMaxDouble},
      {-kMaxDouble, 1, -kMaxDouble},
      {kInf, 1, kInf},
      {-kInf, 1, -kInf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " places " << c.places);
    EXPECT_EQ(roundF(c.value, c.places), c.want);
  }
  EXPECT_TRUE(std::isnan(roundF(std::nan(""), 1)));
}

TEST(AtoiSafe, Table) {
  struct Case {
    std::string_view text;
    std::int64_t want;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"99999999999999999999999999", kMax},
      {"-99999999999999999999999999", kMin},
      {"00000000000000000000000000012", 12},
      // Anything but sign and digits is 0, even after an overflow.
      {"99999999999999999999999999x", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {" 1", 0},
      {"1 ", 0},
      {"1_000", 0},
      {"0x10", 0},
      {"1.5", 0},
      {"1e3", 0},
      {"12a", 0},
      {"--1", 0},
      {"+-1", 0},
      {"\xD9\xA1", 0},  // ARABIC-INDIC DIGIT ONE
      {std::string_view("1\0"
                        "2",
                        3),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(atoiSafe(c.text), c.want);
  }
}

TEST(AtofSafe, AcceptedForms) {
  struct Case {
    std::string_view text;
    double want;
  };
  const Case cases[] = {
      {"1.5", 1.5},
      {"-2", -2.0},
      {"+.5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"-1e+2", -100.0},
      {"0.1", 0.1},
      // Correctly rounded: the tie goes to the even neighbour.
      {"9007199254740993", 9007199254740992.0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"1_000.5", 1000.5},
      {"1_0e1_0", 1e11},
      {"0x1p4", 16.0},
      {"0X1.8P1", 3.0},
      {"-0x.8p1", -1.0},
      {"0x_1p0", 1.0},
      {"0x1_fp0", 31.0},
      {"0x1p-1074", std::numeric_limits<double>::denorm_min()},
      {"inf", kInf},
      {"+Inf", kInf},
      {"-INFINITY", -kInf},
      {"iNfInItY", kInf},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"0x1p5000", kInf},
      {"1e-400", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(atofSafe(c.text), c.want);
  }
  EXPECT_TRUE(std::isnan(atofSafe("nan")));
  EXPECT_TRUE(std::isnan(atofSafe("NaN")));
  EXPECT_TRUE(std::signbit(atofSafe("-1e-400")));
}

TEST(AtofSafe, AnythingElseIsZero) {
  const std::string_view cases[] = {
      "",     " 1",   "1 ",     "\t1",   "1.5x",      "1.2.3", "--1",    "+-1",      ".",     "e5",
      "1e",   "1e+",  "0x10",   "0x1.8", "0x",        "0xp1",  "0x1e5",  "_1",       "1_",    "1__0",
      "1_.5", "1._5", "1_e5",   "1e_5",  "1e5_",      "-_1",   "0x1_p0", "0x1p_0",   "0x_p0", "0_x1p0",
      "+nan", "-nan", "nan(1)", "infin", "infinityy", "in",    "1,5",    "\xD9\xA1", "0b101",
  };
  for (auto text : cases) {
    SCOPED_TRACE(text);
    double got = atofSafe(text);
    EXPECT_EQ(got, 0.0);
    EXPECT_FALSE(std::signbit(got));
  }
}

}  // namespace
}  // namespace verdanth::collector
