/*
 * Checks an HTTP endpoint with one GET and turns the outcome into a status and metrics. The
 * overload without a client passes the shared one to the other, which does the work through
 * checkGet. A request that fails gives "down" with an error and no latency; one that is answered
 * gives "up" or "degraded", with the certificate's remaining days added when its end time is
 * known.
 */
#include "internal/collector/http.h"

#include <limits>
#include <type_traits>
#include <utility>

namespace verdanth::collector {
namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

constexpr std::chrono::milliseconds kRequestLimit{8000};
// Enough to tell a page arrived; a large page costs no more than this.
constexpr std::size_t kBodyLimit = 8192;
constexpr std::int64_t kNanosPerHour = 3'600'000'000'000;

}  // namespace

std::int64_t elapsedMs(steady_clock::time_point start, steady_clock::time_point end) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1'000'000;
}

platform::Result<platform::HttpResponse> checkGet(platform::HttpClient& client, std::string_view url,
                                                  std::size_t bodyLimit) {
  return client.perform({.url = url, .maxBody = bodyLimit, .followRedirects = true, .acceptGzip = true});
}

// Built on the first call and reused by later ones. A client serves one thread at a time, so
// checks running at once need the overload that takes a client.
platform::HttpClient& sharedHTTPClient() {
  static platform::HttpClient client = [] {
    platform::HttpClientOptions options;
    options.timeout = kRequestLimit;
    return platform::HttpClient(std::move(options));
  }();
  return client;
}

CheckResult collectHTTP(const config::ServiceConfig& service) { return collectHTTP(service, sharedHTTPClient()); }

CheckResult collectHTTP(const config::ServiceConfig& service, platform::HttpClient& client) {
  CheckResult result;
  if (service.URL.empty()) {
    result.status = "down";
    result.metrics.set("error", "url 미설정");
    result.metrics.set("ok", false);
    return result;
  }

  // Read after the url check and right before the request, so the latency covers the request and
  // any redirects it follows.
  steady_clock::time_point start = steady_clock::now();
  auto response = checkGet(client, service.URL, kBodyLimit);
  if (!response) {
    result.status = "down";
    result.metrics.set("error", std::move(response.error().message));
    result.metrics.set("ok", false);
    return result;
  }
  // perform() has read the body up to the limit, so the latency covers it.
  std::int64_t latency = elapsedMs(start, steady_clock::now());

  long code = response->status;
  result.metrics.set("latency_ms", latency);
  result.metrics.set("status_code", static_cast<std::int64_t>(code));
  result.metrics.set("ok", code >= 200 && code < 400);
  addCertExpiry(result.metrics, *response);
  // An error code still means the server answered: 404 is "degraded" with ok false, while 302 is
  // "up" with ok true.
  result.status = code >= 400 ? "degraded" : "up";
  return result;
}

void addCertExpiry(payload::MetricsMap& metrics, const platform::HttpResponse& response,
                   system_clock::time_point now) {
  // Without a certificate end time the metric is left out, not set to 0.
  if (auto days = certDaysLeft(response.certNotAfter, now)) metrics.set("cert_expiry_days", *days);
}

std::optional<std::int64_t> certDaysLeft(std::optional<system_clock::time_point> notAfter,
                                         system_clock::time_point now) {
  // The arithmetic below takes clock counts as nanoseconds; a library with another tick fails to
  // compile here.
  static_assert(std::is_same_v<system_clock::duration, std::chrono::nanoseconds>);
  if (!notAfter) return std::nullopt;
  std::int64_t end = notAfter->time_since_epoch().count();
  std::int64_t from = now.time_since_epoch().count();
  std::int64_t remaining = 0;
  // A difference too large for 64 bits is held at the nearest limit, as signed overflow would be
  // undefined.
  if (__builtin_sub_overflow(end, from, &remaining)) {
    // Only subtracting a negative can overflow upward.
    remaining = from < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  // Whole hours and the remainder are converted apart and carry the same sign: 90 minutes gives 1
  // + 0.5 = 1.5.
  double hours = static_cast<double>(remaining / kNanosPerHour) +
                 static_cast<double>(remaining % kNanosPerHour) / 3.6e12;
  // The cast truncates toward zero: 36 hours left gives 1, and a certificate that ended 12 hours
  // ago gives 0.
  return static_cast<std::int64_t>(hours / 24);
}

}  // namespace verdanth::collector
