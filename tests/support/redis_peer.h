#pragma once

// The Redis peer of tests/peers/redis-peer.sh: an open port, a port that
// asks for a password, and that password.

#include <expected>
#include <string>

#include "tests/support/peer_state.h"

namespace verdanth::testsupport {

struct RedisPeer : PeerState {
  static std::expected<RedisPeer, std::string> load() {
    auto state = PeerState::load("REDIS", {"PORT", "AUTH_PORT", "PASSWORD"});
    if (!state) return std::unexpected(state.error());
    return RedisPeer{std::move(*state)};
  }
};

}  // namespace verdanth::testsupport
