/*
 * Makes the checks' GET and turns a certificate's end time, measured against the wall time the
 * caller passes in, into a day count that is set as a metric only when there is a certificate.
 */
#include "internal/collector/http_get.h"

#include <limits>
#include <type_traits>

namespace verdanth::collector {
namespace {

using std::chrono::system_clock;

constexpr std::int64_t kNanosPerHour = 3'600'000'000'000;

}  // namespace

platform::Result<platform::HttpResponse> checkGet(platform::HttpClient& client, std::string_view url,
                                                  std::size_t bodyLimit) {
  return client.perform({.url = url, .maxBody = bodyLimit, .followRedirects = true, .acceptGzip = true});
}

void addCertExpiry(payload::MetricsMap& metrics, const platform::HttpResponse& response, system_clock::time_point now) {
  if (auto days = certDaysLeft(response.certNotAfter, now)) metrics.set("cert_expiry_days", *days);
}

std::optional<std::int64_t> certDaysLeft(std::optional<system_clock::time_point> notAfter,
                                         system_clock::time_point now) {
  // The raw tick counts below are divided by kNanosPerHour, so a clock with another tick must fail
  // to build.
  static_assert(std::is_same_v<system_clock::duration, std::chrono::nanoseconds>);
  if (!notAfter) return std::nullopt;
  std::int64_t end = notAfter->time_since_epoch().count();
  std::int64_t from = now.time_since_epoch().count();
  std::int64_t remaining = 0;
  if (__builtin_sub_overflow(end, from, &remaining)) {
    // Only subtracting a negative can overflow upward.
    remaining = from < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  // Whole hours and the rest are converted apart, keeping the fraction of an hour: 36 h left gives
  // 1.5 days, cut to 1, and 1 h past the end gives 0.
  double hours =
      static_cast<double>(remaining / kNanosPerHour) + static_cast<double>(remaining % kNanosPerHour) / 3.6e12;
  return static_cast<std::int64_t>(hours / 24);
}

}  // namespace verdanth::collector
