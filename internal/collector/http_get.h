#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/payload/payload.h"
#include "internal/platform/net/http.h"

namespace verdanth::collector {

// The GET both HTTP-based checks make: redirects followed, gzip accepted, at
// most bodyLimit bytes of the body kept.
platform::Result<platform::HttpResponse> checkGet(platform::HttpClient& client, std::string_view url,
                                                  std::size_t bodyLimit);

// Adds "cert_expiry_days" when the response came over TLS with a server
// certificate; otherwise leaves `metrics` as it is.
void addCertExpiry(payload::MetricsMap& metrics, const platform::HttpResponse& response,
                   std::chrono::system_clock::time_point now);

// Whole days from `now` until `notAfter`, truncated toward zero (0 in the
// last day, and in the first day after it); no value without a certificate.
std::optional<std::int64_t> certDaysLeft(std::optional<std::chrono::system_clock::time_point> notAfter,
                                         std::chrono::system_clock::time_point now);

}  // namespace verdanth::collector
