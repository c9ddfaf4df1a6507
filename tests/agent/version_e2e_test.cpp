// --version of the built agent on a host where the database clients cannot
// be loaded: the lines before them stay as they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

// Standard output of a shell command line and its exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  std::string out;
  char buffer[1024];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return {out, ::pclose(pipe)};
}

TEST(AgentVersion, DatabaseClientsThatCannotBeLoadedAreNotInstalled) {
  testsupport::TempDir dir;
  // Found before the system's copies through LD_LIBRARY_PATH: a copy that
  // cannot be loaded stands for one that is missing.
  dir.write("libpq.so.5", "not a library");
  dir.write("libmariadb.so.3", "not a library");
  auto [out, status] =
      run("env -i PATH=/usr/bin:/bin LD_LIBRARY_PATH='" + dir.path() + "' '" VERDANTH_AGENT_BINARY "' --version");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(verdanth-agent \d+\.\d+\.\d+\S*
libcurl \d+\.\d+\.\d+ \(OpenSSL/[^)]+\)
c-ares \d+\.\d+\.\d+
libpq not installed
libmariadb not installed
)"))) << out;
}

}  // namespace
}  // namespace verdanth
