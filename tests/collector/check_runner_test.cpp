#include "internal/collector/check_runner.h"

#include <gtest/gtest.h>

#include <limits>

namespace verdanth::collector {
namespace {

TEST(CheckLanes, AtLeastOneAtMostTheServicesAndTheCap) {
  struct Case {
    std::int64_t wanted;
    std::size_t services;
    std::size_t lanes;
  };
  const Case cases[] = {
      {1, 5, 1}, {4, 5, 4},  {5, 5, 5},     {9, 5, 5},    {4, 0, 1},
      {0, 5, 1}, {-3, 5, 1}, {100, 80, 64}, {64, 80, 64}, {std::numeric_limits<std::int64_t>::max(), 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkLanes(c.wanted, c.services), c.lanes) << c.wanted << " wanted, " << c.services << " services";
  }
}

}  // namespace
}  // namespace verdanth::collector
