#include "internal/collector/services.h"

#include "internal/collector/check.h"
#include "internal/collector/http.h"
#include "internal/collector/nginx.h"

namespace verdanth::collector {
namespace {

// The PostgreSQL, MySQL and Redis checks are not in this build yet. Their
// services are reported from here until they are, so that one place changes
// when they arrive.
CheckResult checkNotAvailable(const config::ServiceConfig&) {
  CheckResult result;
  result.status = "down";
  result.metrics.set("error", "check not available in this build");
  return result;
}

// Exact, case-sensitive words; anything else is an HTTP endpoint.
CheckResult runCheck(const config::ServiceConfig& service) {
  const std::string& type = service.Type;
  if (type == "postgres" || type == "mysql" || type == "redis") return checkNotAvailable(service);
  if (type == "nginx") return collectNginx(service);
  return collectHTTP(service);
}

// Seam for the runtime enrichment: "docker" (with a container) adds
// "container", the image and possibly the container's state word as the
// status; "native" adds "process". Not in this build: entries leave here as
// the check made them.
void enrichByRuntime(const config::ServiceConfig&, payload::ServicePayload&) {}

}  // namespace

payload::ServicePayload CollectService(const config::ServiceConfig& service) {
  CheckResult check = runCheck(service);
  payload::ServicePayload entry;
  entry.Type = service.Type;
  entry.Name = service.Name;
  entry.Runtime = service.Runtime;
  entry.Container = service.Container;
  entry.Status = std::move(check.status);
  entry.Metrics = std::move(check.metrics);
  enrichByRuntime(service, entry);
  return entry;
}

}  // namespace verdanth::collector
