#include "cmd/agent/cli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <vector>

namespace verdanth::agent {
namespace {

// What answerCommandLine writes, read back from temporary files.
struct Answer {
  std::optional<int> status;
  std::string out;
  std::string err;
};

std::string readAll(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

Answer answer(std::vector<const char*> argv) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Answer result;
  result.status = answerCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  result.out = readAll(out);
  result.err = readAll(err);
  return result;
}

TEST(CommandLine, AnswersHelpAndVersionAndRefusesAnythingElse) {
  const std::string usage = "Usage: verdanth-agent [--help | --version | --check | --once]\n";
  struct Case {
    std::vector<const char*> argv;
    std::optional<int> status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"verdanth-agent"}, std::nullopt, "", ""},
      {{}, std::nullopt, "", ""},  // started without even a program name
      {{"verdanth-agent", "--help"}, 0, helpText(), ""},
      {{"verdanth-agent", "--version"}, 0, versionText(), ""},
      {{"verdanth-agent", "-h"}, 2, "", "verdanth-agent: unknown argument \"-h\"\n" + usage},
      {{"verdanth-agent", "--HELP"}, 2, "", "verdanth-agent: unknown argument \"--HELP\"\n" + usage},
      {{"verdanth-agent", "--version="}, 2, "", "verdanth-agent: unknown argument \"--version=\"\n" + usage},
      {{"verdanth-agent", ""}, 2, "", "verdanth-agent: unknown argument \"\"\n" + usage},
      {{"verdanth-agent", "run", "--help"}, 2, "", "verdanth-agent: unknown argument \"run\"\n" + usage},
      {{"verdanth-agent", "--version", "--help"}, 2, "", "verdanth-agent: unexpected argument \"--help\"\n" + usage},
      {{"verdanth-agent", "--help", "-x"}, 2, "", "verdanth-agent: unexpected argument \"-x\"\n" + usage},
      {{"verdanth-agent", "--check", "--once"}, 2, "", "verdanth-agent: unexpected argument \"--once\"\n" + usage},
      {{"verdanth-agent", "--once", "x"}, 2, "", "verdanth-agent: unexpected argument \"x\"\n" + usage},
      {{"verdanth-agent", "--Check"}, 2, "", "verdanth-agent: unknown argument \"--Check\"\n" + usage},
  };
  for (const Case& c : cases) {
    std::string shown = c.argv.size() > 1 ? c.argv[1] : "(none)";
    Answer got = answer(c.argv);
    EXPECT_EQ(got.status, c.status) << shown;
    EXPECT_EQ(got.out, c.out) << shown;
    EXPECT_EQ(got.err, c.err) << shown;
  }
}

TEST(CommandLine, VersionNamesTheAgentAndTheLibrariesItRunsWith) {
  // The release, or a build before (~) or after (+) it, named by its commit.
  EXPECT_TRUE(
      std::regex_match(std::string(agentVersion()), std::regex(R"(\d+\.\d+\.\d+([~+]git\d{14}\.[0-9a-f]{7,})?)")))
      << agentVersion();
  std::istringstream lines(versionText());
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "verdanth-agent " + std::string(agentVersion()));
  std::getline(lines, line);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(libcurl \d+\.\d+\.\d+ \(OpenSSL/[^)]+\))"))) << line;
  std::getline(lines, line);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(c-ares \d+\.\d+\.\d+)"))) << line;
  // The database clients are installed for the tests.
  std::getline(lines, line);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(libpq \d+\.\d+)"))) << line;
  std::getline(lines, line);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(libmariadb \d+\.\d+\.\d+)"))) << line;
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

TEST(CommandLine, HelpFitsOneScreenAndNamesEverySetting) {
  const std::string help = helpText();
  std::istringstream lines(help);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_LE(count, 23);
  for (const char* name : {"MONITOR_SERVER_URL",
                           "MONITOR_API_KEY",
                           "COLLECT_INTERVAL_SEC",
                           "SEND_BUFFER_MAX",
                           "SEND_BUFFER_DIR",
                           "CHECK_CONCURRENCY",
                           "NATIVE_PORT_LOOKUP",
                           "DB_CONN_MAX_AGE_SEC",
                           "COLLECT_SCHEDULE",
                           "SEND_RETRY_MAX_SEC",
                           "SEND_RESEND_PER_PASS",
                           "SEND_DROP_STATUS",
                           "MONITOR_SILENT",
                           "RELOAD_ON_SIGHUP",
                           "MONITOR_HOSTNAME",
                           "MONITOR_IP",
                           "SERVICES_CONFIG",
                           "HOST_PROC",
                           "HOST_ETC",
                           "DOCKER_SOCK",
                           "NOTIFY_SOCKET",
                           "SSL_CERT_FILE",
                           "SSL_CERT_DIR",
                           "HTTP_PROXY",
                           "HTTPS_PROXY",
                           "ALL_PROXY",
                           "NO_PROXY",
                           "PGSSLMODE",
                           "PGGSSENCMODE",
                           ".env",
                           "README.md"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

TEST(CommandLine, AnUnwritableAnswerFails) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  const char* argv[] = {"verdanth-agent", "--version"};
  EXPECT_EQ(answerCommandLine(2, argv, full, stderr), 1);
  std::fclose(full);
}

}  // namespace
}  // namespace verdanth::agent
