#pragma once

#include <string>
#include <string_view>

#include "internal/collector/check.h"
#include "internal/config/config.h"

namespace verdanth::collector {

// One GET to service.URL through the shared client: "up" below 400,
// "degraded" from 400, "down" when no response arrived.
CheckResult collectHTTP(const config::ServiceConfig& service, const CheckContext& context);

// service.URL with its password masked.
std::string httpTarget(const config::ServiceConfig& service);

// "url 미설정" for an entry without a URL, else empty.
std::string_view httpUnmet(const config::ServiceConfig& service);

}  // namespace verdanth::collector
