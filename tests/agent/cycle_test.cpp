#include "cmd/agent/cycle.h"

#include <gtest/gtest.h>

namespace verdanth::agent {
namespace {

TEST(FormatTimestamp, IsUtcWithWholeSeconds) {
  using namespace std::chrono;
  auto when = sys_days{2026y / 12 / 15} + 4h + 5min + 6s + 789ms;
  EXPECT_EQ(formatTimestamp(when), "2026-12-15T04:05:06Z");
}

}  // namespace
}  // namespace verdanth::agent
