#include "internal/collector/http_check.h"

#include <utility>

#include "internal/collector/http_get.h"
#include "internal/platform/net/url.h"

namespace verdanth::collector {
namespace {

// Enough to tell a page arrived; a large page costs no more than this.
constexpr std::size_t kBodyLimit = 8192;

CheckResult downNotOk(std::string error) {
  CheckResult result = down(std::move(error));
  result.metrics.set("ok", false);
  return result;
}

}  // namespace

CheckResult collectHTTP(const config::ServiceConfig& service, const CheckContext& context) {
  if (auto missing = httpUnmet(service); !missing.empty()) return downNotOk(std::string(missing));

  auto start = context.clock.steady();
  auto response = checkGet(context.http, service.URL, kBodyLimit);
  if (!response) return downNotOk(std::move(response.error().message));
  // perform() has read the body up to the limit, so the latency covers it.
  std::int64_t latency = latencyMs(start, context.clock.steady());

  long code = response->status;
  CheckResult result;
  result.metrics.set("latency_ms", latency);
  result.metrics.set("status_code", static_cast<std::int64_t>(code));
  result.metrics.set("ok", code >= 200 && code < 400);
  addCertExpiry(result.metrics, *response, context.clock.wall());
  result.status = code >= 400 ? kStatusDegraded : kStatusUp;
  return result;
}

std::string httpTarget(const config::ServiceConfig& service) { return platform::redactUrl(service.URL); }

std::string_view httpUnmet(const config::ServiceConfig& service) { return service.URL.empty() ? "url 미설정" : ""; }

}  // namespace verdanth::collector
