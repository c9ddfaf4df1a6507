// The built agent given passwords in every place a URL or an address is
// read from: none of them reaches the banner, the log or a report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/agent_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/temp_dir.h"

namespace verdanth {
namespace {

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::HttpTestServer;
using testsupport::TempDir;

const std::string kRule = std::string(60, '=') + "\n";

// Every password below is made of these two words; neither may be seen, so
// a parser that quotes a password cut at "/?#@" is caught too.
const std::string kWords[] = {"Pw1x", "Zq9y"};

struct Shape {
  const char* name;
  // "{port}" stands for a loopback port nothing listens on, "{receiver}"
  // for the receiver's address.
  std::string serverURL;
  std::string services;  // services.json
  std::vector<std::string> environment;
  std::string shown;  // redacted text that must appear: the shape was read
};

std::string expand(std::string text, const std::string& port, const std::string& receiver) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{port}", port}, {"{receiver}", receiver}}) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

std::string service(const std::string& type, const std::string& key, const std::string& value) {
  return R"([{"type": ")" + type + R"(", "name": "s", ")" + key + R"(": ")" + value + R"("}])";
}

// Proxies only serve names that are not local; the name is never looked up
// here, as the proxy is refused before any connection.
const Shape kShapes[] = {
    {"server URL, password with a slash",
     "http://u:Pw1x/Zq9y@127.0.0.1:{port}/api",
     "[]",
     {},
     "Post \"http://u:***@127.0.0.1:{port}/api\""},
    {"server URL, password that parses", "http://u:Pw1xZq9y@127.0.0.1:{port}/api", "[]", {}, "u:***@127.0.0.1:{port}"},
    {"HTTP check url, password with a slash",
     "{receiver}",
     service("http", "url", "http://u:Pw1x/Zq9y@127.0.0.1:{port}/h"),
     {},
     "http://u:***@127.0.0.1:{port}/h"},
    {"HTTP check url, user name alone",
     "{receiver}",
     service("http", "url", "http://Pw1xZq9y@127.0.0.1:{port}/h"),
     {},
     "http://***@127.0.0.1:{port}/h"},
    {"Nginx status_url, password with a question mark",
     "{receiver}",
     service("nginx", "status_url", "http://u:Pw1x?Zq9y@127.0.0.1:{port}/s"),
     {},
     "http://u:***@127.0.0.1:{port}/s"},
    {"Nginx status_url, scheme-relative",
     "{receiver}",
     service("nginx", "status_url", "//u:Pw1x#Zq9y@127.0.0.1:{port}/s"),
     {},
     "//u:***@127.0.0.1:{port}/s"},
    {"Redis addr, user information without a scheme",
     "{receiver}",
     service("redis", "addr", "user:Pw1x@Zq9y@127.0.0.1:{port}"),
     {},
     "user:***@127.0.0.1:{port}"},
    {"Redis addr, password with a slash",
     "{receiver}",
     service("redis", "addr", "redis://:Pw1x/Zq9y@127.0.0.1:{port}/0"),
     {},
     "redis://:***@127.0.0.1:{port}/0"},
    {"http_proxy, password with a slash",
     "{receiver}",
     service("http", "url", "http://check.invalid/h"),
     {"http_proxy=http://pu:Pw1x/Zq9y@127.0.0.1:{port}"},
     "pu:***@127.0.0.1:{port}"},
    {"HTTPS_PROXY, password with a hash",
     "{receiver}",
     service("http", "url", "https://check.invalid/h"),
     {"HTTPS_PROXY=http://pu:Pw1x#Zq9y@127.0.0.1:{port}"},
     "pu:***@127.0.0.1:{port}"},
    {"ALL_PROXY, password with a slash",
     "{receiver}",
     service("http", "url", "http://check.invalid/h"),
     {"ALL_PROXY=http://pu:Pw1x/Zq9y@127.0.0.1:{port}"},
     "pu:***@127.0.0.1:{port}"},
};

void expectNoPassword(const std::string& where, const std::string& text) {
  for (const std::string& word : kWords) EXPECT_EQ(text.find(word), std::string::npos) << where << ":\n" << text;
}

TEST(AgentSecrets, NoPasswordReachesTheBannerTheLogOrAReport) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    HttpTestServer receiver;
    const std::string port = std::to_string(testsupport::unusedLoopbackPort());
    const std::string receiverURL = receiver.url("/api");
    TempDir dir;
    dir.write("services.json", expand(shape.services, port, receiverURL));
    std::vector<std::string> extra{"SEND_BUFFER_MAX=5"};
    for (const std::string& entry : shape.environment) extra.push_back(expand(entry, port, receiverURL));

    AgentProcess agent(testsupport::reportingEnvironment(expand(shape.serverURL, port, receiverURL), extra),
                       dir.path());
    agent.readStdoutUntil(kRule, 2, 20s);
    agent.readStderrLines(2, 30s);
    agent.stop();

    std::string reports;
    for (const auto& request : receiver.requests()) reports += request.body + "\n";
    expectNoPassword("banner", agent.out());
    expectNoPassword("log", agent.err());
    expectNoPassword("reports", reports);
    const std::string shown = expand(shape.shown, port, receiverURL);
    EXPECT_NE((agent.out() + agent.err() + reports).find(shown), std::string::npos)
        << shown << " nowhere in:\n"
        << agent.out() << agent.err() << reports;
  }
}

}  // namespace
}  // namespace verdanth
