#pragma once

#include <string>
#include <string_view>

#include "internal/collector/check.h"
#include "internal/config/config.h"
#include "internal/payload/payload.h"

namespace verdanth::collector {

// One GET to service.StatusURL (else service.URL) through the shared client:
// the stub status counters, latency until the headers arrived, status code
// and certificate expiry. "up" only for 200.
CheckResult collectNginx(const config::ServiceConfig& service, const CheckContext& context);

// The URL the check asks, with its password masked.
std::string nginxTarget(const config::ServiceConfig& service);

// "status_url 미설정" for an entry with neither URL, else empty.
std::string_view nginxUnmet(const config::ServiceConfig& service);

// The counters found on a stub status page: "active", "reading", "writing",
// "waiting", "accepts", "handled", "requests", whichever are there.
payload::MetricsMap parseNginxStatus(std::string_view text);

}  // namespace verdanth::collector
