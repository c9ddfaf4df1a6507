#include "internal/config/kinds.h"

namespace verdanth::config {

ServiceKind kindOf(std::string_view typeWord) {
  if (typeWord == kPostgresType) return ServiceKind::Postgres;
  if (typeWord == kMySQLType) return ServiceKind::MySQL;
  if (typeWord == kRedisType) return ServiceKind::Redis;
  if (typeWord == kNginxType) return ServiceKind::Nginx;
  return ServiceKind::HTTP;
}

std::int64_t dbPortOr(std::int64_t port, ServiceKind kind) {
  if (port != 0) return port;
  return kind == ServiceKind::MySQL ? kMySQLDefaultPort : kPostgresDefaultPort;
}

std::string_view dbHostOr(std::string_view host) { return host.empty() ? kDefaultDBHost : host; }

}  // namespace verdanth::config
