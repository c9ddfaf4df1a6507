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
      // Started before the first pass, and again only for a list read again
      // that needs other lanes or thread hooks; with one lane it starts no
      // thread.
      checks_(context_, settings.services, {.concurrency = settings.checkConcurrency, .http = checkHttp_}) {}

}  // namespace verdanth::agent
