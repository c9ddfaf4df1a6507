#include "internal/collector/services.h"

#include <utility>

#include "internal/collector/runtime_docker.h"
#include "internal/collector/runtime_native.h"
#include "internal/collector/service_secrets.h"

namespace verdanth::collector {
namespace {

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

payload::ServicePayload CollectService(const Service& service, const CheckContext& context) {
  CheckResult check = service.kind->check(service, context);
  scrubError(check, serviceSecrets(service, context.secrets));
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
