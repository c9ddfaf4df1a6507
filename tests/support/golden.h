#pragma once

// Golden files: a whole output compared byte for byte with a file kept in
// tests/fixtures/golden. After an intended change of the output, run the
// test with VERDANTH_UPDATE_GOLDEN=1 to rewrite the file, and review the diff.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace verdanth::testsupport {

// Call it last in a test: rewriting the file skips the test.
inline void expectGolden(const std::string& path, const std::string& got) {
  const char* update = std::getenv("VERDANTH_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << got;
    GTEST_SKIP() << "rewrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " is missing; run with VERDANTH_UPDATE_GOLDEN=1 to create it";
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, want);
}

}  // namespace verdanth::testsupport
