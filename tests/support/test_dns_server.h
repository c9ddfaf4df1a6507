#pragma once

// A DNS server on 127.0.0.1 (UDP, port 0) for tests, in the test process:
// it answers A and AAAA questions for the names it was given, in the order
// given, and "no such name" for every other name; or, made Silent, it
// reads nothing and never answers (a resolver that hangs). Point the code
// under test at it with platform::ResolverConfig{.servers = dns.servers()}.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/os/file.h"

namespace verdanth::testsupport {

class TestDnsServer {
 public:
  // Name (lower case, no final dot) -> its addresses as text, IPv4 and IPv6.
  using Records = std::map<std::string, std::vector<std::string>>;
  struct Silent {};

  explicit TestDnsServer(Records records);
  explicit TestDnsServer(Silent);
  ~TestDnsServer();
  TestDnsServer(const TestDnsServer&) = delete;
  TestDnsServer& operator=(const TestDnsServer&) = delete;

  // "127.0.0.1:<port>"
  [[nodiscard]] std::string servers() const;
  // Questions received so far (a silent server counts none).
  [[nodiscard]] std::size_t queryCount() const { return queries_; }

 private:
  void bindLoopback();
  void serve();

  Records records_;
  platform::UniqueFd socket_;
  platform::UniqueFd wakeRead_, wakeWrite_;  // a byte here ends serve()
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> queries_{0};
  std::thread thread_;
};

}  // namespace verdanth::testsupport
