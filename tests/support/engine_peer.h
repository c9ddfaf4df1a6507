/*
 * Turns the saved state of a running container engine into typed fields for tests. load asks
 * PeerState for the named values, passes an error on unchanged, and otherwise copies them into an
 * EnginePeer.
 */
#pragma once

// The container engine started by tests/peers/engine-peer.sh, found through
// its state.

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <string>

#include "tests/support/peer_state.h"

namespace verdanth::testsupport {

struct EnginePeer {
  std::string socket;
  std::string image;    // of every container
  std::string running;  // healthy, under a memory limit
  std::string runningId;
  std::uint64_t memoryLimit = 0;
  std::string paused;
  std::string stopped;  // exited after `stoppedRestarts` restarts
  std::int64_t stoppedRestarts = 0;

  static std::expected<EnginePeer, std::string> load() {
    // Every key read below is named in this list, so a new field needs both its key here and its
    // own get.
    auto state = PeerState::load("ENGINE", {"ENGINE_SOCK", "IMAGE", "RUNNING", "RUNNING_ID", "MEMORY_LIMIT", "PAUSED",
                                            "STOPPED", "STOPPED_RESTARTS"});
    if (!state) return std::unexpected(state.error());
    EnginePeer peer;
    peer.socket = state->get("ENGINE_SOCK");
    peer.image = state->get("IMAGE");
    peer.running = state->get("RUNNING");
    peer.runningId = state->get("RUNNING_ID");
    // strtoull reports no error here: text without a leading number gives 0, the same as the
    // field's default.
    peer.memoryLimit = std::strtoull(state->get("MEMORY_LIMIT").c_str(), nullptr, 10);
    peer.paused = state->get("PAUSED");
    peer.stopped = state->get("STOPPED");
    peer.stoppedRestarts = std::strtoll(state->get("STOPPED_RESTARTS").c_str(), nullptr, 10);
    return peer;
  }
};

}  // namespace verdanth::testsupport
