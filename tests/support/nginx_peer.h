#pragma once

// The nginx started by tests/peers/nginx-peer.sh, found through its state.

#include <chrono>
#include <expected>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/peer_state.h"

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
  [[nodiscard]] std::string selfSigned(std::string_view path) const { return url("https", selfSignedPort, path); }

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
    auto state = PeerState::load("NGINX", {"HTTP_PORT", "HTTPS_PORT", "HTTPS_SELF_SIGNED_PORT", "CA_FILE"});
    if (!state) return std::unexpected(state.error());
    NginxPeer peer;
    peer.state = state->dir;
    peer.httpPort = state->port("HTTP_PORT");
    peer.httpsPort = state->port("HTTPS_PORT");
    peer.selfSignedPort = state->port("HTTPS_SELF_SIGNED_PORT");
    peer.caFile = state->get("CA_FILE");
    peer.slowPages = state->get("SLOW_PAGES") == "1";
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
