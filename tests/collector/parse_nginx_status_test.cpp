#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "internal/collector/nginx_check.h"

namespace verdanth::collector {
namespace {

payload::MetricsMap counters(std::initializer_list<std::pair<const char*, std::int64_t>> entries) {
  payload::MetricsMap map;
  for (const auto& [key, value] : entries) map.set(key, value);
  return map;
}

constexpr const char* kPage =
    "Active connections: 291 \n"
    "server accepts handled requests\n"
    " 16630948 16630947 31070465 \n"
    "Reading: 6 Writing: 179 Waiting: 106 \n";

const payload::MetricsMap kAll = counters({{"active", 291},
                                           {"accepts", 16630948},
                                           {"handled", 16630947},
                                           {"requests", 31070465},
                                           {"reading", 6},
                                           {"writing", 179},
                                           {"waiting", 106}});

TEST(ParseNginxStatus, Cases) {
  struct Case {
    const char* name;
    std::string text;
    payload::MetricsMap want;
  };
  const Case cases[] = {
      {"normal page", kPage, kAll},
      {"CRLF line ends",
       "Active connections: 291 \r\nserver accepts handled requests\r\n 16630948 16630947 31070465 \r\n"
       "Reading: 6 Writing: 179 Waiting: 106 \r\n",
       kAll},
      {"no final line feed", std::string(kPage, std::string(kPage).size() - 1), kAll},
      {"active count that is a word", "Active connections: many\n", counters({{"active", 0}})},
      {"active line with two fields", "Active connections:\n", {}},
      {"label words are not examined", "Reading: 1 a 2 b 3\n",
       counters({{"reading", 1}, {"writing", 2}, {"waiting", 3}})},
      {"reading line with five fields", "Reading: 1 Writing: 2 Waiting:\n", {}},
      {"indented server accepts is recognised", "  \tserver accepts handled requests\n1 2 3\n",
       counters({{"accepts", 1}, {"handled", 2}, {"requests", 3}})},
      {"indented active and reading are not", " Active connections: 5\n\tReading: 1 Writing: 2 Waiting: 3\n", {}},
      {"server accepts as the last line", "Active connections: 1\nserver accepts handled requests",
       counters({{"active", 1}})},
      {"server accepts before an empty last line", "server accepts handled requests\n", {}},
      {"two numbers after server accepts", "server accepts handled requests\n 10 10\n", {}},
      {"non-numeric counter is 0", "server accepts handled requests\n 10 x -3 4\n",
       counters({{"accepts", 10}, {"handled", 0}, {"requests", -3}})},
      {"later line overwrites", "Active connections: 1\nActive connections: 2\n", counters({{"active", 2}})},
      {"unicode spaces separate fields", "Active connections:\u00a07\u3000x\n", counters({{"active", 7}})},
      {"case matters", "active connections: 4\nreading: 1 Writing: 2 Waiting: 3\n", {}},
      {"html error page", "<html><body><h1>404 Not Found</h1></body></html>\n", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseNginxStatus(c.text), c.want) << c.name;
  }
}

}  // namespace
}  // namespace verdanth::collector
