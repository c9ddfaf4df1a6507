#pragma once

// The MariaDB server started by tests/peers/mysql-peer.sh, found through its
// state.

#include <expected>
#include <string>
#include <string_view>

#include "tests/support/peer_state.h"

namespace verdanth::testsupport {

struct MySQLPeer {
  int port = 0;        // 127.0.0.1; TLS offered, not required
  std::string socket;  // the unix socket
  std::string caFile;  // signed the server's certificate (localhost alone)
  std::string user;
  std::string password;   // holds @ : / ? &
  std::string quotaUser;  // its one query an hour is spent
  std::string quotaPassword;
  long maxConnections = 0;

  // "user:password@tcp(127.0.0.1:port)/" followed by "?options" when given.
  [[nodiscard]] std::string dsn(std::string_view options = "") const { return tcpDsn(user, password, options); }
  [[nodiscard]] std::string tcpDsn(std::string_view who, std::string_view secret, std::string_view options = "") const {
    std::string text = std::string(who) + ":" + std::string(secret) + "@tcp(127.0.0.1:" + std::to_string(port) + ")/";
    if (!options.empty()) text += "?" + std::string(options);
    return text;
  }

  static std::expected<MySQLPeer, std::string> load() {
    auto state = PeerState::load(
        "MYSQL", {"PORT", "SOCKET", "CA_FILE", "USER", "PASSWORD", "QUOTA_USER", "QUOTA_PASSWORD", "MAX_CONNECTIONS"});
    if (!state) return std::unexpected(state.error());
    MySQLPeer peer;
    peer.port = state->port("PORT");
    peer.socket = state->get("SOCKET");
    peer.caFile = state->get("CA_FILE");
    peer.user = state->get("USER");
    peer.password = state->get("PASSWORD");
    peer.quotaUser = state->get("QUOTA_USER");
    peer.quotaPassword = state->get("QUOTA_PASSWORD");
    peer.maxConnections = std::stol(state->get("MAX_CONNECTIONS"));
    return peer;
  }
};

}  // namespace verdanth::testsupport
