/*
 * Measures a PostgreSQL entry by pinging it and then running a fixed table of health queries whose
 * text answers become typed metrics. collectPostgres turns away an entry without a database, fixes
 * the deadline and the open options, and lets onConnection supply the connection on which measure
 * runs. Once connected, the ping alone decides between up and down; a health query afterwards
 * either adds all its keys or leaves no trace.
 */
#include "internal/collector/postgres_check.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/collector/kept_connections.h"
#include "internal/config/dsn.h"
#include "internal/platform/sql/defaults.h"
#include "internal/platform/sql/pg_conninfo_passwords.h"
#include "internal/platform/text/text.h"

namespace verdanth::collector {
namespace {

// Chooses the parser in readColumn and with it the metric's type: "12.50" is refused as Integer
// and taken as Real.
enum class Column { Integer, Real };

// One health query: its columns are all of one type and fill `keys` in
// order (an empty second key: one column).
struct HealthQuery {
  const char* sql;
  Column type;
  std::array<std::string_view, 2> keys;
};

constexpr std::array kHealthQueries{
    HealthQuery{"SELECT count(*), count(*) FILTER (WHERE state = 'active') FROM pg_stat_activity",
                Column::Integer,
                {"total_connections", "active_connections"}},
    HealthQuery{"SELECT pg_database_size(current_database())", Column::Integer, {"db_size_bytes"}},
    HealthQuery{"SELECT count(*) FROM pg_locks", Column::Integer, {"locks_count"}},
    HealthQuery{"SELECT COALESCE(round(sum(heap_blks_hit)*100.0/(sum(heap_blks_read)+sum(heap_blks_hit)+0.0001),2),"
                "100.0) FROM pg_statio_user_tables",
                Column::Real,
                {"cache_hit_ratio"}},
    HealthQuery{"SELECT COALESCE(round(sum(idx_blks_hit)*100.0/(sum(idx_blks_read)+sum(idx_blks_hit)+0.0001),2),"
                "100.0) FROM pg_statio_user_indexes",
                Column::Real,
                {"index_hit_ratio"}},
    HealthQuery{"SELECT COALESCE(sum(deadlocks),0), COALESCE(sum(temp_bytes),0) FROM pg_stat_database WHERE datname "
                "= current_database()",
                Column::Integer,
                {"deadlocks", "temp_bytes"}},
    HealthQuery{"SELECT COALESCE(sum(n_dead_tup),0), COALESCE(sum(n_live_tup),0) FROM pg_stat_user_tables",
                Column::Integer,
                {"dead_tuples", "live_tuples"}},
};

// The server's text of one column as the query's type: the whole text, a
// signed 64-bit integer or a finite double ("NaN" is a numeric value to the
// server, not to the report).
std::optional<payload::MetricValue> readColumn(std::string_view text, Column type) {
  if (type == Column::Integer) {
    if (auto value = platform::parseI64(text)) return payload::MetricValue(*value);
    return std::nullopt;
  }
  if (auto value = platform::parseFiniteDouble(text)) return payload::MetricValue(*value);
  return std::nullopt;
}

// Adds the query's keys when it answered with one row that reads as its
// types, else nothing.
void addHealthKeys(platform::PgConnection& connection, const HealthQuery& query, const platform::Deadline& deadline,
                   payload::MetricsMap& metrics) {
  auto row = connection.queryRow(query.sql, deadline);
  std::size_t keyCount = query.keys[1].empty() ? 1 : 2;
  // Keys and columns are paired by position, so a row of another width is dropped before it is
  // indexed.
  if (!row || row->size() != keyCount) return;
  // Collected first and stored only after the last column has parsed: if deadlocks reads but
  // temp_bytes does not, neither key is set.
  std::vector<std::pair<std::string_view, payload::MetricValue>> values;
  for (std::size_t i = 0; i < keyCount; ++i) {
    auto value = readColumn((*row)[i], query.type);
    if (!value) return;
    values.emplace_back(query.keys[i], std::move(*value));
  }
  for (auto& [key, value] : values) metrics.set(std::string(key), std::move(value));
}

// The ping, then the health queries: "down" when the ping fails.
CheckResult measure(platform::PgConnection& connection, const platform::Deadline& deadline) {
  if (auto ping = connection.queryRow("SELECT 1", deadline); !ping) return down(ping.error().message);
  CheckResult result{std::string(kStatusUp), {}};
  // addHealthKeys returns nothing, so a query that fails here only leaves its keys out and the
  // status stays up.
  for (const HealthQuery& query : kHealthQueries) addHealthKeys(connection, query, deadline, result.metrics);
  return result;
}

}  // namespace

CheckResult collectPostgres(const config::ServiceConfig& service, const CheckContext& context) {
  if (auto missing = postgresUnmet(service); !missing.empty()) return down(std::string(missing));
  const std::string conninfo = service.PostgresDSN();
  // Started before the connection is opened: under a 4 s limit, 3 s spent connecting leave 1 s for
  // the ping and all the queries.
  const auto deadline = platform::Deadline::after(context.limits.database);
  const platform::PgOpenOptions options{.fallbackUser = context.loginUser,
                                        .environment = optionsOf<PostgresOptions>(context).environment,
                                        .resolver = context.resolver,
                                        .loginFromStringOnly = service.DB.has_value()};
  // Both lambdas refer to locals of this call (conninfo, options, deadline), so they must not be
  // kept and run after it returns.
  return onConnection<platform::PgConnection>(
      context, service, [&] { return platform::PgConnection::open(conninfo, options, deadline); },
      [&](platform::PgConnection& connection) { return measure(connection, deadline); });
}

std::string postgresTarget(const config::ServiceConfig& service) {
  return config::databaseTarget(service, platform::kPostgresDefaultPort, config::kPostgresDefaultDBName);
}

// Tests the same PostgresDSN that collectPostgres opens, so the two cannot disagree on whether an
// entry names a database.
std::string_view postgresUnmet(const config::ServiceConfig& service) {
  return service.PostgresDSN().empty() ? kNoDatabaseError : "";
}

std::vector<std::string> postgresDsnPasswords(std::string_view dsn) { return platform::connInfoPasswords(dsn); }

}  // namespace verdanth::collector
