#pragma once

#include <optional>

#include "cmd/agent/settings.h"
#include "internal/collector/check_runner.h"
#include "internal/collector/kept_connections.h"
#include "internal/collector/system.h"
#include "internal/payload/payload.h"
#include "internal/platform/net/http.h"
#include "internal/platform/net/secrets.h"
#include "internal/platform/proc/procfs_host.h"

namespace verdanth::agent {

// What a pass samples and checks with, made once from the settings: the
// host sampler (its first readings taken here) and the check lanes with
// their HTTP clients. The daemon and the one-report mode build it alike, so
// a report on demand is checked exactly as the daemon checks.
//
// Owned and used by one thread (the cycle's); it cannot move, since the
// sampler and the context refer to members.
class Collection {
 public:
  // settings and secrets must outlive the collection; portLookup: what
  // usablePortLookup chose.
  Collection(const Settings& settings, const platform::Secrets& secrets, collector::NativePortLookup portLookup);
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;

  collector::SystemCollector& system() { return system_; }
  collector::CheckRunner& checks() { return checks_; }

 private:
  platform::HostStats hostStats_;
  collector::SystemCollector system_;
  platform::HttpClientOptions checkHttp_;
  platform::HttpClient checkClient_;
  std::optional<collector::KeptConnections> keptConnections_;  // with DB_CONN_MAX_AGE_SEC only
  collector::CheckContext context_;
  collector::CheckRunner checks_;
};

}  // namespace verdanth::agent
