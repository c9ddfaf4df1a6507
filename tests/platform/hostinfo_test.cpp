/*
 * Checks the host facts gathered from the kernel and from release files, with fixture trees
 * standing in for the real /etc.
 */
#include "internal/platform/os/hostinfo.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace verdanth::platform {
namespace {

const std::string kEtc = std::string(VERDANTH_FIXTURES) + "/etc/";

TEST(ReadPlatformVersion, TakesTheFirstReleaseSourceThatTells) {
  struct Case {
    const char* tree;
    const char* want;
  };
  const Case cases[] = {
      {"lsb", "22.04"},       {"debian", "12.11"},  // the distribution's own file before os-release
      {"redhat", "7.9.2009"}, {"os-release-only", "3.19.1"}, {"empty", ""}, {"missing-tree", ""},
  };
  // A tree that is empty or doesn't exist yields an empty version.
  for (const auto& c : cases) EXPECT_EQ(readPlatformVersion(kEtc + c.tree), c.want) << c.tree;
}

TEST(ReadHostInfo, ReportsTheKernelsNames) {
  // The expected names come from uname on the machine running the test, so no host name or kernel
  // release is fixed here.
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  auto info = readHostInfo(kEtc + "debian");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->hostname, names.nodename);
  EXPECT_EQ(info->os, "linux");
  EXPECT_EQ(info->platformVersion, "12.11");
  EXPECT_EQ(info->kernelVersion, names.release);
}

}  // namespace
}  // namespace verdanth::platform
