#pragma once

// The fixture of tests against a real peer: the peer's state is read once
// per test program, and each test fails at once, saying why, when the peer
// is not running.

#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace verdanth::testsupport {

// Peer: a type with `static std::expected<Peer, std::string> load()`.
template <typename Peer>
class PeerTest : public ::testing::Test {
 public:
  // The running peer; only inside a test, once SetUp has found it.
  static const Peer& peer() { return *loaded(); }

 protected:
  void SetUp() override { ASSERT_TRUE(loaded().has_value()) << loaded().error(); }

 private:
  static const std::expected<Peer, std::string>& loaded() {
    static const auto state = Peer::load();
    return state;
  }
};

}  // namespace verdanth::testsupport
