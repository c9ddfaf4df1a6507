#pragma once

#include "internal/collector/check.h"
#include "internal/config/config.h"

namespace verdanth::collector {

// Connects with the entry's MySQL connection string, pings, and reads the
// global status counters and the connection limit, all within one deadline
// (the context's database limit): "up" with "threads_connected",
// "threads_running", "max_connections", "questions", "slow_queries",
// "aborted_connects" and "uptime" once the ping succeeds, a value that
// cannot be had counting as 0; "down" with the error otherwise.
CheckResult collectMySQL(const config::ServiceConfig& service, const CheckContext& context);

}  // namespace verdanth::collector
