#pragma once

#include <utility>

#include "internal/collector/check.h"
#include "internal/platform/net/http.h"

namespace verdanth::testsupport {

// A check context of a test's own: its own HTTP client (with the test's
// options) and the context's defaults, which a test changes as it needs.
// Neither copied nor moved, since the context refers to the client.
struct TestChecks {
  explicit TestChecks(platform::HttpClientOptions options = {}) : http(std::move(options)) {}
  TestChecks(const TestChecks&) = delete;
  TestChecks& operator=(const TestChecks&) = delete;

  platform::HttpClient http;
  collector::CheckContext context{.http = http};
};

}  // namespace verdanth::testsupport
