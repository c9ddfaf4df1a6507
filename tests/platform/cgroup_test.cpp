/*
 * Tests reading process ids from cgroup.procs text, finding a group's directory by inode number,
 * and listing a live group's processes. The search runs on a temporary directory tree, so it needs
 * no cgroup mount; the last test reads the running system and is skipped where there is no v2
 * hierarchy.
 */
#include "internal/platform/proc/cgroup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace verdanth::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(ParseCgroupProcs, AscendingIdsOrNothing) {
  EXPECT_EQ(parseCgroupProcs("812\n7\n1300\n"), (std::vector<std::int32_t>{7, 812, 1300}));
  EXPECT_EQ(parseCgroupProcs(""), std::vector<std::int32_t>{});
  // One bad line rejects the whole text: "7\nx\n" does not yield {7}. Zero, negative, indented and
  // blank lines count as bad, as does a number too large for 32 bits.
  for (const char* text : {"7\nx\n", "7\n\n8\n", "0\n", "-3\n", " 7\n", "99999999999\n"}) {
    EXPECT_FALSE(parseCgroupProcs(text)) << text;
  }
}

std::uint64_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Any directory tree serves: a group's id is its directory's inode number.
TEST(FindCgroupDir, BreadthFirstWithinItsBound) {
  TempDir root;
  for (const char* dir : {"a/deep/deeper", "system.slice/nginx.service", "user.slice"}) {
    fs::create_directories(root.path() + "/" + dir);
  }
  std::ofstream(root.path() + "/system.slice/cgroup.procs") << "1\n";  // files are passed over
  for (const char* dir : {"", "/system.slice/nginx.service", "/a/deep/deeper", "/user.slice"}) {
    const std::string path = root.path() + dir;
    EXPECT_EQ(findCgroupDir(root.path(), inodeOf(path)), path);
  }
  // A file's inode must not match, even though the number exists in the tree.
  EXPECT_FALSE(findCgroupDir(root.path(), inodeOf(root.path() + "/system.slice/cgroup.procs")));
  // Three directories read: the root and two of its children, never a grandchild's children.
  EXPECT_FALSE(findCgroupDir(root.path(), inodeOf(root.path() + "/a/deep/deeper"), 3));
  EXPECT_FALSE(findCgroupDir(root.path() + "/absent", 1));
}

TEST(CgroupProcs, TheOwnGroupHoldsTheOwnProcess) {
  auto hierarchy = unifiedCgroupRoot("/sys/fs/cgroup");
  if (!hierarchy) GTEST_SKIP() << "no cgroup v2 hierarchy";
  std::ifstream self("/proc/self/cgroup");
  std::string line;
  std::string group;
  while (std::getline(self, line)) {
    // The v2 line looks like "0::/some/group"; dropping three characters leaves the path with its
    // leading slash, ready to append to the root.
    if (line.starts_with("0::")) group = line.substr(3);
  }
  auto pids = cgroupProcs(*hierarchy + (group == "/" ? "" : group));
  ASSERT_TRUE(pids) << pids.error().message;
  // binary_search is valid because the ids come back in ascending order.
  EXPECT_TRUE(std::ranges::binary_search(*pids, ::getpid()));
  EXPECT_FALSE(unifiedCgroupRoot("/proc"));
}

}  // namespace
}  // namespace verdanth::platform
