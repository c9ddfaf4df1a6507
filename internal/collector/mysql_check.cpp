#include "internal/collector/mysql_check.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "internal/collector/kept_connections.h"
#include "internal/collector/numparse.h"
#include "internal/platform/net/deadline.h"
#include "internal/platform/sql/defaults.h"
#include "internal/platform/sql/mysql_dsn.h"
#include "internal/platform/sql/mysql_threads.h"
#include "internal/platform/sql/sql_mysql.h"

namespace verdanth::collector {
namespace {

constexpr std::string_view kStatusQuery = "SHOW GLOBAL STATUS";
constexpr std::string_view kMaxConnectionsQuery = "SHOW VARIABLES LIKE 'max_connections'";

struct StatusKey {
  std::string_view metric;
  std::string_view status;  // as the server names it, letter case included
};

constexpr std::array<StatusKey, 6> kStatusKeys{{
    {"threads_connected", "Threads_connected"},
    {"threads_running", "Threads_running"},
    {"questions", "Questions"},
    {"slow_queries", "Slow_queries"},
    {"aborted_connects", "Aborted_connects"},
    {"uptime", "Uptime"},
}};

// The texts of the status counters reported, in the order of kStatusKeys.
// Of the several hundred rows only these are kept; a later row of the same
// name replaces an earlier one.
using StatusTexts = std::array<std::string, kStatusKeys.size()>;

StatusTexts readStatus(platform::MySQLConnection& connection, const platform::Deadline& deadline) {
  StatusTexts texts;
  // A query that fails to start, or rows cut short, leave the counters not
  // read empty: they are reported as 0.
  static_cast<void>(connection.eachRow(kStatusQuery, deadline, [&](platform::MySQLTextPair row) {
    if (!row) return;
    for (std::size_t i = 0; i < kStatusKeys.size(); ++i) {
      if (row->first == kStatusKeys[i].status) texts[i] = row->second;
    }
  }));
  return texts;
}

std::string readMaxConnections(platform::MySQLConnection& connection, const platform::Deadline& deadline) {
  auto row = connection.firstRow(kMaxConnectionsQuery, deadline);
  return row ? std::move(row->second) : std::string();
}

// The ping, then the counters: "down" when the ping fails.
CheckResult measure(platform::MySQLConnection& connection, const platform::Deadline& deadline) {
  if (auto ping = connection.ping(deadline); !ping) return down(std::move(ping.error().message));

  StatusTexts status = readStatus(connection, deadline);
  std::string maxConnections = readMaxConnections(connection, deadline);

  CheckResult result{std::string(kStatusUp), {}};
  for (std::size_t i = 0; i < kStatusKeys.size(); ++i) {
    result.metrics.set(std::string(kStatusKeys[i].metric), atoiSafe(status[i]));
  }
  result.metrics.set("max_connections", atoiSafe(maxConnections));
  return result;
}

}  // namespace

CheckResult collectMySQL(const config::ServiceConfig& service, const CheckContext& context) {
  if (auto missing = mysqlUnmet(service); !missing.empty()) return down(std::string(missing));
  std::string dsn = service.MySQLDSN();
  auto settings = platform::parseMySQLDSN(dsn);
  if (!settings) return down(std::move(settings.error().message));

  auto deadline = platform::Deadline::after(context.limits.database);
  return onConnection<platform::MySQLConnection>(
      context, service, [&] { return platform::MySQLConnection::open(*settings, deadline, context.resolver); },
      [&](platform::MySQLConnection& connection) { return measure(connection, deadline); });
}

std::string mysqlTarget(const config::ServiceConfig& service) {
  return config::databaseTarget(service, platform::kMySQLDefaultPort, "");
}

std::string_view mysqlUnmet(const config::ServiceConfig& service) {
  return service.MySQLDSN().empty() ? kNoDatabaseError : "";
}

platform::ThreadHooks mysqlThreadHooks() {
  auto hooks = platform::connectorThreadHooks();
  return hooks ? std::move(*hooks) : platform::ThreadHooks{};
}

std::vector<std::string> mysqlDsnPasswords(std::string_view dsn) {
  auto settings = platform::parseMySQLDSN(dsn);
  if (!settings) return {};
  return {settings->password};
}

}  // namespace verdanth::collector
