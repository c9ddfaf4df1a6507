#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/payload/payload.h"
#include "internal/platform/net/http.h"
#include "internal/platform/os/error.h"

namespace verdanth::sender {

// Posts reports to the collection server. One sender lives as long as the
// process; its client keeps the connection to the server for reuse.
//
// Threads: used from the cycle's thread only; not safe for concurrent use.
class Sender {
 public:
  Sender(std::string url, std::string apiKey, platform::HttpClientOptions client = {});

  // Posts one report as JSON. Only status 200 counts as delivered; any
  // other status is the error "HTTP <code>", a failed exchange is the
  // client's error (`Post "<url>": <cause>`).
  platform::Result<void> Send(const payload::HostPayload& report);
  // Posts a report already encoded (the disk backlog's bytes), the same way.
  platform::Result<void> Send(std::string_view body);

 private:
  std::string url_;
  std::string apiKey_;
  platform::HttpClient client_;
  std::vector<std::string> headers_;  // built once: the key never changes
  std::string encoded_;               // reused for every report
};

Sender New(std::string url, std::string apiKey, platform::HttpEnvironment environment = {});

// Whether a failed Send means the server refused the API key (HTTP 401 or
// 403): no retry mends that, so the log calls it an error.
bool refusesKey(const platform::Error& error);

// The reports not yet delivered, oldest first, at most `max` of them: a push
// beyond the bound drops the oldest.
//
// Threads: used from the cycle's thread only; not safe for concurrent use.
class Buffer {
 public:
  explicit Buffer(std::int64_t max) : max_(max) {}

  void Push(payload::HostPayload report);
  [[nodiscard]] std::size_t Len() const { return items_.size(); }

  // Hands the held reports to `send` oldest first and forgets each one it
  // accepts. The first failure stops the flush and is returned; that report
  // and every newer one stay held in order. `send` is any callable taking
  // `const payload::HostPayload&` and returning platform::Result<void>.
  template <typename SendFn>
  platform::Result<void> Flush(SendFn&& send) {
    while (!items_.empty()) {
      platform::Result<void> sent = send(std::as_const(items_.front()));
      if (!sent) return sent;
      items_.pop_front();
    }
    return {};
  }

 private:
  std::deque<payload::HostPayload> items_;
  std::int64_t max_;
};

Buffer NewBuffer(std::int64_t max);

}  // namespace verdanth::sender
