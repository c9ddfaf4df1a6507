#include "internal/platform/file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/agent_process.h"
#include "tests/support/scoped_env.h"

namespace verdanth::platform {
namespace {

using testsupport::TempDir;

TEST(ReadSmallFile, ReadsUpToTheCapIntoAReusedBuffer) {
  TempDir dir;
  dir.write("big", std::string(4097, 'x'));
  dir.write("small", "0.60 0.23 0.11 1/120 4273\n");
  std::string buf;
  auto over = readSmallFile(dir.path() + "/big", buf, 4096);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "read " + dir.path() + "/big: file larger than 4096 bytes");
  auto exact = readSmallFile(dir.path() + "/big", buf, 4097);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 4097u);
  // A smaller file afterwards shows only its own text.
  auto small = readSmallFile(dir.path() + "/small", buf, 4096);
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, "0.60 0.23 0.11 1/120 4273\n");
}

TEST(ReadSmallFile, NamesTheFailureAndKeepsItsCode) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() + "/sub");
  dir.write("plain", "x");
  std::string buf;
  auto missing = readSmallFile(dir.path() + "/absent", buf, 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().message, "open " + dir.path() + "/absent: No such file or directory");

  auto throughFile = readSmallFile(dir.path() + "/plain/x", buf, 100);
  ASSERT_FALSE(throughFile);
  EXPECT_EQ(throughFile.error().code, ENOTDIR);

  auto directory = readSmallFile(dir.path() + "/sub", buf, 100, FileKind::RegularOnly);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "read " + dir.path() + "/sub: Is a directory");
  EXPECT_FALSE(readSmallFile(dir.path() + "/sub", buf, 100));  // read fails with EISDIR anyway
}

TEST(ReadSmallFile, AFifoNeverBlocks) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string buf;
  auto any = readSmallFile(fifo, buf, 100);
  EXPECT_TRUE(!any || any->empty());
  auto regular = readSmallFile(fifo, buf, 100, FileKind::RegularOnly);
  ASSERT_FALSE(regular);
  EXPECT_EQ(regular.error().message, "read " + fifo + ": not a regular file");
}

}  // namespace
}  // namespace verdanth::platform
