/*
 * Ties each service entry to the table row whose functions check it. bindServices passes its
 * entries one by one to bindService, which gets the row from checkKindOf; that in turn falls back
 * to the last row when findCheckKind finds none. The rows have static storage, so the pointers
 * kept in a Service stay valid however often it is copied or moved.
 */
#include "internal/collector/check_kinds.h"

#include <array>
#include <utility>

#include "internal/collector/http_check.h"
#include "internal/collector/mysql_check.h"
#include "internal/collector/nginx_check.h"
#include "internal/collector/postgres_check.h"
#include "internal/collector/redis_check.h"

namespace verdanth::collector {
namespace {

// One row per kind. The last row also takes every word that matches no
// other.
constexpr std::array kKinds{
    CheckKind{.type = "postgres",
              .check = collectPostgres,
              .target = postgresTarget,
              .dsnPasswords = postgresDsnPasswords,
              .unmet = postgresUnmet},
    CheckKind{.type = "mysql",
              .check = collectMySQL,
              .target = mysqlTarget,
              .threadHooks = mysqlThreadHooks,
              .dsnPasswords = mysqlDsnPasswords,
              .unmet = mysqlUnmet},
    CheckKind{"redis", collectRedis, redisTarget},
    CheckKind{.type = "nginx", .check = collectNginx, .target = nginxTarget, .unmet = nginxUnmet},
    CheckKind{.type = "http", .check = collectHTTP, .target = httpTarget, .unmet = httpUnmet},
};

}  // namespace

const CheckKind* findCheckKind(std::string_view typeWord) {
  for (const CheckKind& kind : kKinds) {
    if (kind.type == typeWord) return &kind;
  }
  return nullptr;
}

const CheckKind& checkKindOf(std::string_view typeWord) {
  const CheckKind* kind = findCheckKind(typeWord);
  // Depends on the table's order: a row added after "http" would become the fallback for unknown
  // words.
  return kind != nullptr ? *kind : kKinds.back();
}

Service bindService(config::ServiceConfig entry) {
  // Looked up before `entry` is moved from, since the move may leave its Type empty.
  const CheckKind& kind = checkKindOf(entry.Type);
  return Service{std::move(entry), &kind};
}

std::vector<Service> bindServices(std::vector<config::ServiceConfig> entries) {
  std::vector<Service> services;
  services.reserve(entries.size());
  for (config::ServiceConfig& entry : entries) services.push_back(bindService(std::move(entry)));
  return services;
}

}  // namespace verdanth::collector
