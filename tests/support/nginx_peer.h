#pragma once

// The nginx started by tests/peers/nginx-peer.sh, found through the state
// directory in VERDANTH_NGINX_STATE (set by CTest for tests that require the
// "nginx" fixture; set it by hand to run such a test alone).

#include <chrono>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace verdanth::testsupport {

struct NginxPeer {
  std::string state;
  int httpPort = 0;
  int httpsPort = 0;       // certificate from the test CA, ends 10 days 5 hours after start
  int selfSignedPort = 0;  // untrusted certificate
  std::string caFile;
  bool slowPages = false;  // /slow-body and /stall are served

  [[nodiscard]] std::string http(std::string_view path) const { return url("http", httpPort, path); }
  [[nodiscard]] std::string https(std::string_view path) const { return url("https", httpsPort, path); }
  [[nodiscard]] std::string selfSigned(std::string_view path) const {
    return url("https", selfSignedPort, path);
  }

  // The access log line ("<connection> <requests on it> <status> <uri>") of
  // the request for `uri`, waiting briefly since nginx logs after replying.
  [[nodiscard]] std::string accessLogLine(std::string_view uri) const {
    for (int attempt = 0; attempt < 50; ++attempt) {
      std::ifstream log(state + "/logs/access.log");
      std::string line;
      while (std::getline(log, line)) {
        if (line.ends_with(" " + std::string(uri))) return line;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  static std::expected<NginxPeer, std::string> load() {
    const char* dir = std::getenv("VERDANTH_NGINX_STATE");
    if (dir == nullptr || *dir == '\0') {
      return std::unexpected(
          "VERDANTH_NGINX_STATE is not set: run through ctest, or start tests/peers/nginx-peer.sh "
          "start <dir> and set it to <dir>");
    }
    NginxPeer peer;
    peer.state = dir;
    std::ifstream env(peer.state + "/ports.env");
    if (!env) return std::unexpected("no " + peer.state + "/ports.env: is the nginx peer running?");
    std::string line;
    while (std::getline(env, line)) {
      std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string name = line.substr(0, eq);
      std::string value = line.substr(eq + 1);
      if (name == "HTTP_PORT") peer.httpPort = std::atoi(value.c_str());
      if (name == "HTTPS_PORT") peer.httpsPort = std::atoi(value.c_str());
      if (name == "HTTPS_SELF_SIGNED_PORT") peer.selfSignedPort = std::atoi(value.c_str());
      if (name == "CA_FILE") peer.caFile = value;
      if (name == "SLOW_PAGES") peer.slowPages = value == "1";
    }
    if (peer.httpPort == 0 || peer.httpsPort == 0 || peer.selfSignedPort == 0 || peer.caFile.empty()) {
      return std::unexpected(peer.state + "/ports.env is incomplete");
    }
    return peer;
  }

 private:
  static std::string url(std::string_view scheme, int port, std::string_view path) {
    std::ostringstream out;
    out << scheme << "://127.0.0.1:" << port << path;
    return out.str();
  }
};

}  // namespace verdanth::testsupport
