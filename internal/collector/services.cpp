#include "internal/collector/services.h"

#include <array>
#include <utility>

#include "internal/collector/http.h"
#include "internal/collector/nginx.h"
#include "internal/collector/postgres.h"
#include "internal/config/kinds.h"

namespace verdanth::collector {
namespace {

using CheckFn = CheckResult (*)(const config::ServiceConfig&, const CheckContext&);

// Kinds whose check is not in this build yet report so from their row.
CheckResult checkNotAvailable(const config::ServiceConfig&, const CheckContext&) {
  return down("check not available in this build");
}

struct KindCheck {
  config::ServiceKind kind;
  CheckFn check;
};

// One row per kind of service: adding a check is one file and one row.
constexpr std::array kChecks{
    KindCheck{config::ServiceKind::Postgres, collectPostgres},
    KindCheck{config::ServiceKind::MySQL, checkNotAvailable},
    KindCheck{config::ServiceKind::Redis, checkNotAvailable},
    KindCheck{config::ServiceKind::Nginx, collectNginx},
    KindCheck{config::ServiceKind::HTTP, collectHTTP},
};

CheckResult runCheck(const config::ServiceConfig& service, const CheckContext& context) {
  config::ServiceKind kind = config::kindOf(service.Type);
  for (const KindCheck& row : kChecks) {
    if (row.kind == kind) return row.check(service, context);
  }
  return collectHTTP(service, context);
}

// Seam for the runtime enrichment: "docker" (with a container) adds
// "container", the image and possibly the container's state word as the
// status; "native" adds "process". Not in this build: entries leave here as
// the check made them.
void enrichByRuntime(const config::ServiceConfig&, const CheckContext&, payload::ServicePayload&) {}

}  // namespace

payload::ServicePayload CollectService(const config::ServiceConfig& service, const CheckContext& context) {
  CheckResult check = runCheck(service, context);
  payload::ServicePayload entry;
  entry.Type = service.Type;
  entry.Name = service.Name;
  entry.Runtime = service.Runtime;
  entry.Container = service.Container;
  entry.Status = std::move(check.status);
  entry.Metrics = std::move(check.metrics);
  enrichByRuntime(service, context, entry);
  return entry;
}

}  // namespace verdanth::collector
