/*
 * Exercises the file readers on files made in a temporary directory: whole small files under a
 * size cap, the head of a longer file, and a pass over lines. Each reader works through a string
 * the caller lends, and a test hands the same string to call after call, so text left from an
 * earlier read would show. Failures carry an errno code and a message that names the step and the
 * path.
 */
#include "internal/platform/os/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace verdanth::platform {
namespace {

using testsupport::TempDir;

TEST(ReadSmallFile, ReadsUpToTheCapIntoAReusedBuffer) {
  TempDir dir;
  dir.write("big", std::string(4097, 'x'));
  dir.write("small", "0.60 0.23 0.11 1/120 4273\n");
  std::string buf;
  // The cap is inclusive: the 4097-byte file is refused at 4096 and read whole at 4097.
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

  // "plain" is a regular file, so using it as a directory gives ENOTDIR, which must stay distinct
  // from the ENOENT of a missing name.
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
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
  // blocking open would hang the test. An error and an empty result are both accepted.
  auto any = readSmallFile(fifo, buf, 100);
  EXPECT_TRUE(!any || any->empty());
  auto regular = readSmallFile(fifo, buf, 100, FileKind::RegularOnly);
  ASSERT_FALSE(regular);
  EXPECT_EQ(regular.error().message, "read " + fifo + ": not a regular file");
}

TEST(ReadFileHead, ReadsTheStartOfALongerFile) {
  TempDir dir;
  // The explicit length keeps the embedded NULs: 15 bytes of path, a NUL, "-g", a NUL and the
  // literal's own terminator make 20, hence 70020 in all.
  dir.write("args", std::string("/usr/sbin/nginx\0-g\0", 20) + std::string(70000, 'x'));
  std::string buf;
  auto head = readFileHead(dir.path() + "/args", buf, 10);
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, "/usr/sbin/");
  auto whole = readFileHead(dir.path() + "/args", buf, 1 << 20);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 70020u);
  EXPECT_EQ(readFileHead(dir.path() + "/absent", buf, 10).error().code, ENOENT);
}

TEST(ForEachLine, HandsOverEveryLineInBoundedMemory) {
  TempDir dir;
  // Many short lines across many reads, and a last line without a line feed.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  text += "last";
  dir.write("table", text);
  std::string buf;
  std::vector<std::string> lines;
  auto all = forEachLine(dir.path() + "/table", buf, 64, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_EQ(lines.size(), 20001u);
  EXPECT_EQ(lines[12345], "line 12345");
  EXPECT_EQ(lines.back(), "last");
  // The table is about 209 KB, so a buffer of at most 64 KB shows the file was not loaded whole.
  EXPECT_LE(buf.size(), 64u * 1024);

  int seen = 0;
  // Returning false stops the pass: the third call makes seen 3, and 3 < 3 is false. Stopping
  // early still counts as success.
  ASSERT_TRUE(forEachLine(dir.path() + "/table", buf, 64, [&](std::string_view) { return ++seen < 3; }));
  EXPECT_EQ(seen, 3);

  // Over-long lines are passed over, whether they end within one read or
  // run across many.
  dir.write("long", "short\n" + std::string(200, 'y') + "\nmiddle\n" + std::string(200000, 'z') + "\nend\n" +
                        std::string(200000, 'z'));
  lines.clear();
  ASSERT_TRUE(forEachLine(dir.path() + "/long", buf, 100, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  }));
  // The final run of z has no line feed and is over the limit of 100, so it is dropped like the
  // others.
  EXPECT_EQ(lines, (std::vector<std::string>{"short", "middle", "end"}));
  EXPECT_EQ(forEachLine(dir.path() + "/absent", buf, 100, [](std::string_view) { return true; }).error().code, ENOENT);
}

}  // namespace
}  // namespace verdanth::platform
