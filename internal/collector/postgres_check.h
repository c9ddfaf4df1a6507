#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/collector/check.h"
#include "internal/config/config.h"
#include "internal/platform/sql/sql_postgres.h"

namespace verdanth::collector {

// The check's own start-up settings, handed to it among the context's
// kindOptions.
struct PostgresOptions {
  // PGSSLMODE and PGGSSENCMODE as read at start-up.
  platform::PgEnvironment environment{};
};

// One connection to the entry's database under one deadline (the database
// limit, 4 s) for the name lookup, connecting, the ping and the seven health
// queries together: a fresh one, or the entry's kept one when the context
// keeps connections (kept_connections.h: onConnection). "down" with the failure's text when no connection or no
// ping answer came; else "up" with the keys of every query that answered,
// each query's keys all together or not at all.
CheckResult collectPostgres(const config::ServiceConfig& service, const CheckContext& context);

// "host:port/dbname" of the "db" settings, defaulted to localhost, 5432 and
// "postgres"; "dsn 설정됨" for a connection string.
std::string postgresTarget(const config::ServiceConfig& service);

// kNoDatabaseError for an entry that names no database, else empty.
std::string_view postgresUnmet(const config::ServiceConfig& service);

// The passwords of a connection string, in its key=value or URL form.
std::vector<std::string> postgresDsnPasswords(std::string_view dsn);

}  // namespace verdanth::collector
