#pragma once

#include "internal/collector/check.h"
#include "internal/collector/check_kinds.h"
#include "internal/payload/payload.h"

namespace verdanth::collector {

// Checks one configured service with the check of its kind and returns its
// report entry. Never fails: problems become the entry's status and an
// "error" metric, which holds no secret the agent knows for the service.
payload::ServicePayload CollectService(const Service& service, const CheckContext& context);

}  // namespace verdanth::collector
