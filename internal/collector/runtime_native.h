#pragma once

#include <cstdint>
#include <optional>

#include "internal/collector/check.h"
#include "internal/config/config.h"
#include "internal/payload/payload.h"

namespace verdanth::collector {

// The process serving a service that runs on the host itself, looked up
// afresh on every call under the context's proc root: first the owner of a
// socket bound to the service's port (a listening TCP socket, or any UDP
// one), then the lowest-numbered process whose name is exactly the
// service's process name. 0 when neither finds one. The socket's owner is
// found as the context's nativePortLookup says: through every process's
// descriptors, or first through the kernel's socket diagnostics and the
// socket's control group (findPortOwnerByNetlink), the descriptors serving
// only where that cannot tell.
std::int32_t findPID(const config::ServiceConfig& service, const CheckContext& context);

// The service's "process" entry: "pid", "cpu_pct" (the average over the
// process's life, one decimal) and "mem_bytes" (resident), each figure only
// when it could be read. None when no process is found or it is gone before
// it could be read.
std::optional<payload::MetricsMap> nativeProcStats(const config::ServiceConfig& service, const CheckContext& context);

}  // namespace verdanth::collector
