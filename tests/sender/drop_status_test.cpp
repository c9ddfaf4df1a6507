/*
 * Checks how the SEND_DROP_STATUS text becomes a set of statuses plus one warning for each
 * rejected entry, and how the line for a dropped report is worded. The expected warnings are built
 * by two helpers, one for each reason to reject.
 */
#include "internal/sender/drop_status.h"

#include <gtest/gtest.h>

namespace verdanth::sender {
namespace {

std::string passing(const char* entry) {
  return std::string("SEND_DROP_STATUS 항목 \"") + entry + "\" 무시 — 일시적인 실패라 보고를 버리지 않습니다";
}

std::string unreadable(const char* entry) {
  return std::string("SEND_DROP_STATUS 항목 \"") + entry + "\" 무시 — HTTP 실패 상태가 아닙니다";
}

TEST(ParseDropStatus, KeepsFailureStatusesAndWarnsOfEveryEntryLeftOut) {
  struct Case {
    const char* text;
    std::set<long> statuses;
    std::vector<std::string> warnings;
  };
  // Blank entries and repeats pass silently, so " 413 ,\t,400,413," gives just 400 and 413.
  // Warnings keep the order of the text. Refused keys, timeouts, rate limits and 5xx count as
  // passing failures, while 410 is kept.
  const Case cases[] = {
      {"", {}, {}},
      {"400,413,422", {400, 413, 422}, {}},
      {" 413 ,\t,400,413,", {400, 413}, {}},
      {"204,301,404,499", {204, 301, 404, 499}, {}},
      {"401,403,408,429,500,503,599,410",
       {410},
       {passing("401"), passing("403"), passing("408"), passing("429"), passing("500"), passing("503"),
        passing("599")}},
      {"abc,200,099,600,4000,+404,4 13",
       {},
       {unreadable("abc"), unreadable("200"), unreadable("099"), unreadable("600"), unreadable("4000"),
        unreadable("+404"), unreadable("4 13")}},
  };
  for (const Case& c : cases) {
    DropStatuses got = parseDropStatus(c.text);
    EXPECT_EQ(got.statuses, c.statuses) << c.text;
    EXPECT_EQ(got.warnings, c.warnings) << c.text;
  }
}

TEST(DroppedLine, NamesTheStatusAndTheReport) {
  EXPECT_EQ(droppedLine(413, "2026-12-15T04:45:41Z"),
            "보고 폐기 (HTTP 413, collected_at=2026-12-15T04:45:41Z) — 서버가 받지 않는 보고라 다시 보내지 않습니다");
}

}  // namespace
}  // namespace verdanth::sender
