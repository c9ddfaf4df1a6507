#include "cmd/agent/collection.h"

#include "internal/collector/postgres_check.h"

namespace verdanth::agent {
namespace {

std::optional<collector::KeptConnections> keptConnectionsFor(const Settings& settings) {
  if (settings.dbConnMaxAgeSec <= 0) return std::nullopt;
  return std::make_optional<collector::KeptConnections>(std::chrono::seconds(settings.dbConnMaxAgeSec));
}

}  // namespace

Collection::Collection(const Settings& settings, const platform::Secrets& secrets,
                       collector::NativePortLookup portLookup)
    : hostStats_(settings.procRoot),
      system_(collector::NewSystem(hostStats_)),
      checkHttp_{.environment = settings.http},
      checkClient_(checkHttp_),
      keptConnections_(keptConnectionsFor(settings)),
      context_{.http = checkClient_,
               .procRoot = settings.procRoot,
               .nativePortLookup = portLookup,
               .engineSocket = settings.engineSocket,
               .loginUser = settings.loginUser,
               .kindOptions = {collector::PostgresOptions{.environment = settings.postgres}},
               .secrets = secrets,
               .keptConnections = keptConnections_ ? &*keptConnections_ : nullptr},
      // Started before the first pass, and again only for a list read again
      // that needs other lanes or thread hooks; with one lane it starts no
      // thread.
      checks_(context_, settings.services, {.concurrency = settings.checkConcurrency, .http = checkHttp_}) {}

}  // namespace verdanth::agent
