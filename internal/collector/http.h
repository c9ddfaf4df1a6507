#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/collector/check.h"
#include "internal/config/config.h"
#include "internal/payload/payload.h"
#include "internal/platform/http.h"

namespace verdanth::collector {

// The one client of the HTTP and Nginx checks, created on first use with an
// 8 s limit per request. It keeps idle connections from one cycle to the
// next. One thread at a time.
platform::HttpClient& sharedHTTPClient();

// The GET both HTTP-based checks make: redirects followed, gzip accepted, at
// most bodyLimit bytes of the body kept.
platform::Result<platform::HttpResponse> checkGet(platform::HttpClient& client, std::string_view url,
                                                  std::size_t bodyLimit);

// Whole milliseconds from start to end, truncated.
std::int64_t elapsedMs(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end);

// One GET to service.URL through the shared client: "up" below 400,
// "degraded" from 400, "down" when no response arrived.
CheckResult collectHTTP(const config::ServiceConfig& service);
// The same through `client` (tests use clients with shorter limits).
CheckResult collectHTTP(const config::ServiceConfig& service, platform::HttpClient& client);

// Adds "cert_expiry_days" when the response came over TLS with a server
// certificate; otherwise leaves `metrics` as it is.
void addCertExpiry(payload::MetricsMap& metrics, const platform::HttpResponse& response,
                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Whole days from `now` until `notAfter`, truncated toward zero (0 in the
// last day, and in the first day after it); no value without a certificate.
std::optional<std::int64_t> certDaysLeft(std::optional<std::chrono::system_clock::time_point> notAfter,
                                         std::chrono::system_clock::time_point now);

}  // namespace verdanth::collector
