#include "internal/collector/services.h"

#include <array>
#include <utility>

#include "internal/collector/http.h"
#include "internal/collector/mysql.h"
#include "internal/collector/nginx.h"
#include "internal/collector/postgres.h"
#include "internal/collector/redis.h"
#include "internal/collector/runtime_docker.h"
#include "internal/collector/runtime_native.h"
#include "internal/config/kinds.h"

namespace verdanth::collector {
namespace {

using CheckFn = CheckResult (*)(const config::ServiceConfig&, const CheckContext&);

struct KindCheck {
  config::ServiceKind kind;
  CheckFn check;
};

// One row per kind of service: adding a check is one file and one row.
constexpr std::array kChecks{
    KindCheck{config::ServiceKind::Postgres, collectPostgres}, KindCheck{config::ServiceKind::MySQL, collectMySQL},
    KindCheck{config::ServiceKind::Redis, collectRedis},       KindCheck{config::ServiceKind::Nginx, collectNginx},
    KindCheck{config::ServiceKind::HTTP, collectHTTP},
};

CheckResult runCheck(const config::ServiceConfig& service, const CheckContext& context) {
  config::ServiceKind kind = config::kindOf(service.Type);
  for (const KindCheck& row : kChecks) {
    if (row.kind == kind) return row.check(service, context);
  }
  return collectHTTP(service, context);
}

// "container" and the image from the engine; a container that is not
// running lends its state word to the status. An engine that cannot be
// asked leaves the entry as the check made it.
void enrichFromEngine(const config::ServiceConfig& service, const CheckContext& context,
                      payload::ServicePayload& entry) {
  ContainerStats stats = dockerStats(service.Container, context);
  if (!stats.metrics) return;
  entry.Metrics.set("container", std::move(*stats.metrics));
  entry.Image = std::move(stats.image);
  if (!stats.state.empty() && stats.state != kContainerRunning) entry.Status = std::move(stats.state);
}

// Adds what the service's runtime tells: "docker" with a container name asks
// the engine; "native" adds "process" (the process search). Runtime words
// are exact; any other word adds nothing.
void enrichByRuntime(const config::ServiceConfig& service, const CheckContext& context,
                     payload::ServicePayload& entry) {
  if (service.Runtime == config::kDockerRuntime) {
    if (!service.Container.empty()) enrichFromEngine(service, context, entry);
    return;
  }
  if (service.Runtime == config::kNativeRuntime) {
    if (auto process = nativeProcStats(service, context)) entry.Metrics.set("process", std::move(*process));
  }
}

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
