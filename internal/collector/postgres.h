#pragma once

#include "internal/collector/check.h"
#include "internal/config/config.h"

namespace verdanth::collector {

// One connection to the entry's database under one deadline (the database
// limit, 4 s) for the name lookup, connecting, the ping and the seven health
// queries together. "down" with the failure's text when no connection or no
// ping answer came; else "up" with the keys of every query that answered,
// each query's keys all together or not at all.
CheckResult collectPostgres(const config::ServiceConfig& service, const CheckContext& context);

}  // namespace verdanth::collector
