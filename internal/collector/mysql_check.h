#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/collector/check.h"
#include "internal/config/config.h"
#include "internal/platform/os/worker_pool.h"

namespace verdanth::collector {

// Connects with the entry's MySQL connection string (or takes the entry's
// kept connection when the context keeps them: kept_connections.h), pings,
// and reads the global status counters and the connection limit, all within
// one deadline (the context's database limit): "up" with "threads_connected",
// "threads_running", "max_connections", "questions", "slow_queries",
// "aborted_connects" and "uptime" once the ping succeeds, a value that
// cannot be had counting as 0; "down" with the error otherwise.
CheckResult collectMySQL(const config::ServiceConfig& service, const CheckContext& context);

// "host:port/dbname" of the "db" settings, defaulted to localhost and 3306;
// "dsn 설정됨" for a connection string.
std::string mysqlTarget(const config::ServiceConfig& service);

// kNoDatabaseError for an entry that names no database, else empty.
std::string_view mysqlUnmet(const config::ServiceConfig& service);

// The password of a connection string; none when the string cannot be read
// (the check then fails before it connects, quoting nothing of it).
std::vector<std::string> mysqlDsnPasswords(std::string_view dsn);

// The connector readied for threads: its library set-up runs here, once,
// before the threads start, and each thread announces itself to it and
// signs off. A connector that cannot be loaded gives no hooks; the check
// reports the failure.
platform::ThreadHooks mysqlThreadHooks();

}  // namespace verdanth::collector
