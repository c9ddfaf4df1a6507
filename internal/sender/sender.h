#pragma once

#include <string>
#include <string_view>
#include <vector>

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

  // Posts one encoded report. Only status 200 counts as delivered; any
  // other status is the error "HTTP <code>" carrying the status in
  // httpStatus (and the answer's Retry-After, if any), a failed exchange is the client's error
  // (`Post "<url>": <cause>`, httpStatus 0).
  platform::Result<void> Send(std::string_view body);

 private:
  std::string url_;
  std::string apiKey_;
  platform::HttpClient client_;
  std::vector<std::string> headers_;  // built once: the key never changes
};

Sender New(std::string url, std::string apiKey, platform::HttpEnvironment environment = {});

// Whether a failed Send means the server refused the API key (status 401
// or 403): no retry mends that, so the log calls it an error.
bool refusesKey(const platform::Error& error);

}  // namespace verdanth::sender
