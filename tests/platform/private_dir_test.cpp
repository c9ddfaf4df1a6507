/*
 * Exercises directories meant for one user only: creating and checking them, locking inside them,
 * writing files and moving entries aside. openPrivateDir yields a descriptor, and lockInDir,
 * writeNewFile and moveAside take that descriptor plus a bare name, so the directory has to be
 * opened before anything is done in it. The tests then look at the outcome through the path,
 * reading modes and contents with modeOf and contentOf.
 */
#include "internal/platform/os/private_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace verdanth::platform {
namespace {

using testsupport::TempDir;

// lstat judges a link itself and not its target. The mask 07777 keeps the setuid, setgid and
// sticky bits, so a stray one of them fails a comparison with 0700.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PrivateDir, CreatesTheDirectoryAndItsParentsPrivate) {
  TempDir temp;
  const std::string path = temp.path() + "/state/agent/backlog";
  auto dir = openPrivateDir(path);
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(modeOf(temp.path() + "/state"), 0700u);
  EXPECT_EQ(modeOf(path), 0700u);
  // An existing private directory opens again as it is.
  ASSERT_EQ(::chmod(path.c_str(), 0750), 0);
  // 0750 passes because group members may read but not write, and opening must not tighten the
  // mode that it finds.
  EXPECT_TRUE(openPrivateDir(path));
  EXPECT_EQ(modeOf(path), 0750u);
}

TEST(PrivateDir, RefusesWhatOthersCouldChange) {
  TempDir temp;
  const std::string file = temp.write("file", "x");
  const std::string open = temp.path() + "/open";
  const std::string group = temp.path() + "/group";
  const std::string foreign = temp.path() + "/foreign";
  for (const auto& [path, mode] : {std::pair{open, 0777}, {group, 0770}, {foreign, 0700}}) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    // The umask can take bits away from the mode given to mkdir, so chmod sets the exact one.
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
  }
  // Giving a directory away normally takes root. The outcome decides whether the foreign case can
  // be built; a group of -1 leaves the group alone.
  const bool canChown = ::chown(foreign.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0;

  struct Case {
    std::string path;
    std::string error;
  };
  std::vector<Case> cases = {
      {file, "open " + file + ": Not a directory"},
      {file + "/below", "mkdir " + file + "/below: Not a directory"},
      {open, open + ": writable by group or others (mode 0777)"},
      {group, group + ": writable by group or others (mode 0770)"},
  };
  if (canChown)
    cases.push_back({foreign, foreign + ": owned by another user (uid " + std::to_string(::geteuid() + 1) + ")"});
  for (const auto& c : cases) {
    // The check without side effects refuses what opening refuses, alike.
    auto checked = checkPrivateDir(c.path);
    ASSERT_FALSE(checked) << c.path;
    // Just the beginning is compared, so a message may go on after the expected text.
    EXPECT_EQ(checked.error().message.substr(0, c.error.size()), c.error) << checked.error().message;
    auto dir = openPrivateDir(c.path);
    ASSERT_FALSE(dir) << c.path;
    EXPECT_EQ(dir.error().message.substr(0, c.error.size()), c.error) << dir.error().message;
  }
  // Skipping comes last, so the cases that need no root have been checked by then.
  if (!canChown) GTEST_SKIP() << "cannot give a directory to another user here (not root)";
}

TEST(PrivateDir, CheckingCreatesNothing) {
  TempDir temp;
  const std::string missing = temp.path() + "/state/backlog";
  // A path that does not exist yet is no reason to refuse; the check passes and leaves even the
  // parent uncreated.
  EXPECT_TRUE(checkPrivateDir(missing));
  EXPECT_FALSE(std::filesystem::exists(temp.path() + "/state"));
  ASSERT_TRUE(openPrivateDir(missing));
  EXPECT_TRUE(checkPrivateDir(missing));
  EXPECT_TRUE(std::filesystem::is_empty(missing));
}

TEST(PrivateDir, ASecondLockOnTheSameDirectoryFailsAtOnce) {
  TempDir temp;
  auto dir = openPrivateDir(temp.path());
  ASSERT_TRUE(dir);
  auto first = lockInDir(dir->get(), ".lock");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(modeOf(temp.path() + "/.lock"), 0600u);
  // flock belongs to the open file, so a second open in this process
  // competes as another agent would.
  auto second = lockInDir(dir->get(), ".lock");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, EWOULDBLOCK);
  // Assigning an empty UniqueFd gives up the first descriptor and with it the lock. The lock file
  // itself may stay: what counts is the lock held on it, not its presence.
  first = UniqueFd();
  EXPECT_TRUE(lockInDir(dir->get(), ".lock"));
}

TEST(PrivateDir, ANewFileReplacesOneThereAndIsPrivate) {
  TempDir temp;
  auto dir = openPrivateDir(temp.path());
  ASSERT_TRUE(dir);
  ASSERT_TRUE(writeNewFile(dir->get(), "a.json", "{\"x\":1}"));
  ASSERT_TRUE(writeNewFile(dir->get(), "a.json", "{\"x\":2}"));
  EXPECT_EQ(contentOf(temp.path() + "/a.json"), "{\"x\":2}");
  EXPECT_EQ(modeOf(temp.path() + "/a.json"), 0600u);

  // A link in the way is not followed.
  ASSERT_EQ(::symlink((temp.path() + "/a.json").c_str(), (temp.path() + "/b.json").c_str()), 0);
  auto failed = writeNewFile(dir->get(), "b.json", "{}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.substr(0, 11), "open b.json") << failed.error().message;
  // The link's target still holds the second text, so the refused write did not truncate it
  // either.
  EXPECT_EQ(contentOf(temp.path() + "/a.json"), "{\"x\":2}");
}

TEST(PrivateDir, MovingAsideNeverReplaces) {
  TempDir temp;
  auto dir = openPrivateDir(temp.path());
  ASSERT_TRUE(dir);
  // The file is written anew in each round because moveAside has taken the last one away. The
  // names in damaged then run x.json, x.json.1, x.json.2, the oldest keeping the plain name.
  for (const char* content : {"first", "second", "third"}) {
    temp.write("x.json", content);
    ASSERT_TRUE(moveAside(dir->get(), "x.json", "damaged"));
  }
  ASSERT_EQ(::mkdir((temp.path() + "/sub").c_str(), 0700), 0);
  auto moved = moveAside(dir->get(), "sub", "damaged");
  ASSERT_TRUE(moved) << moved.error().message;
  // The returned name is relative to the directory that was opened, and a directory can be moved
  // just like a file.
  EXPECT_EQ(*moved, "damaged/sub");
  EXPECT_EQ(contentOf(temp.path() + "/damaged/x.json"), "first");
  EXPECT_EQ(contentOf(temp.path() + "/damaged/x.json.1"), "second");
  EXPECT_EQ(contentOf(temp.path() + "/damaged/x.json.2"), "third");
  EXPECT_EQ(modeOf(temp.path() + "/damaged"), 0700u);
  EXPECT_FALSE(moveAside(dir->get(), "missing", "damaged"));
}

}  // namespace
}  // namespace verdanth::platform
