/*
 * Runs parseRetryAfter over a table of header values against one fixed instant, so that a date
 * comes out as an exact number of seconds. Plain counts, three date layouts and malformed texts
 * share the same loop. A past date gives 0s and a count too large to hold gives seconds::max(),
 * while nullopt is kept for text that cannot be read.
 */
#include "internal/sender/retry_after.h"

#include <gtest/gtest.h>

#include <limits>

namespace verdanth::sender {
namespace {

using namespace std::chrono;

// 2026-03-01 08:49:00.300 UTC.
const system_clock::time_point kNow = sys_days{2026y / March / 1} + 8h + 49min + 300ms;

TEST(ParseRetryAfter, ReadsSecondsAndEachDateForm) {
  struct Case {
    const char* value;
    std::optional<seconds> want;
  };
  // kNow lies 300 ms into its second, so 08:49:37 is 36.7 s away and must read as 37 s. Of the
  // two-digit years, 76 is exactly 50 years ahead and stays 2076, while 80 would be 54 ahead,
  // becomes 1980 and so gives 0s.
  const Case cases[] = {
      {"120", 120s},
      {" 120\t", 120s},
      {"0", 0s},
      {"99999999999999999999999", seconds::max()},
      // Counted from the start of the current second: never shorter than asked.
      {"Sun, 01 Mar 2026 08:49:37 GMT", 37s},
      {"Sunday, 01-Mar-26 08:49:37 GMT", 37s},
      {"Sun Mar  1 08:49:37 2026", 37s},
      {"Sun Mar 01 08:49:37 2026", 37s},
      {"Sun, 01 Mar 2026 08:48:00 GMT", 0s},  // already past
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0s},
      // A two-digit year more than 50 years ahead is the last century's.
      {"Monday, 01-Jan-80 00:00:00 GMT", 0s},
      {"Tuesday, 01-Mar-76 08:49:00 GMT",
       duration_cast<seconds>(sys_days{2076y / March / 1} - sys_days{2026y / March / 1})},
      {"Fri, 31 Dec 9999 23:59:59 GMT", duration_cast<seconds>(sys_days{9999y / December / 31} + 23h + 59min + 59s -
                                                               (sys_days{2026y / March / 1} + 8h + 49min))},
      // Unreadable: ignored by the caller.
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"+5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 01 Mar 2026 08:49:37 UTC", std::nullopt},
      {"Sun, 01 Mar 2026 08:49:37 GMT later", std::nullopt},
      {"sun, 01 Mar 2026 08:49:37 GMT", std::nullopt},
      {"Sun, 1 Mar 2026 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Feb 2026 08:49:37 GMT", std::nullopt},
      {"Sun, 01 Mar 2026 24:00:00 GMT", std::nullopt},
      {"Sun, 01 Mar 2026 08:60:00 GMT", std::nullopt},
      {"Sun, 01 Foo 2026 08:49:37 GMT", std::nullopt},
      {"Sun, 01 Mar 2026 08:49 GMT", std::nullopt},
      {"Sun Mar  1 08:49:37 26", std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes make an empty or blank-padded value visible in a failure message.
    EXPECT_EQ(parseRetryAfter(c.value, kNow), c.want) << '"' << c.value << '"';
  }
}

}  // namespace
}  // namespace verdanth::sender
