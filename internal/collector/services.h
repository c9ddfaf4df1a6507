#pragma once

#include "internal/collector/check.h"
#include "internal/config/config.h"
#include "internal/payload/payload.h"

namespace verdanth::collector {

// Checks one configured service with the check its type word selects and
// returns its report entry. Never fails: problems become the entry's status
// and an "error" metric, which holds no secret the agent knows for the
// service.
payload::ServicePayload CollectService(const config::ServiceConfig& service, const CheckContext& context);

}  // namespace verdanth::collector
