#include "cmd/agent/collection.h"

#include "internal/collector/postgres_check.h"

namespace verdanth::agent {

Collection::Collection(const Settings& settings, const platform::Secrets& secrets,
                       collector::NativePortLookup portLookup)
    : hostStats_(settings.procRoot),
      system_(collector::NewSystem(hostStats_)),
      checkHttp_{.environment = settings.http},
      checkClient_(checkHttp_),
      context_{.http = checkClient_,
               .procRoot = settings.procRoot,
               .nativePortLookup = portLookup,
               .engineSocket = settings.engineSocket,
               .loginUser = settings.loginUser,
               .kindOptions = {collector::PostgresOptions{.environment = settings.postgres}},
               .secrets = secrets},
      // Started before the first pass and never again; with one lane it
      // starts no thread.
      checks_(
          context_, settings.services,
          {.lanes = collector::checkLanes(settings.checkConcurrency, settings.services.size()), .http = checkHttp_}) {}

}  // namespace verdanth::agent
