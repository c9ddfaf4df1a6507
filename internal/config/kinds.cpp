/*
 * Maps type words to service kinds through a small table and fills in database host and port
 * defaults.
 */
#include "internal/config/kinds.h"

#include <array>

#include "internal/platform/sql/defaults.h"

namespace verdanth::config {
namespace {

struct KindWord {
  std::string_view word;
  ServiceKind kind;
};

// The type words; a word not listed is an HTTP endpoint.
constexpr std::array kKindWords{
    KindWord{kPostgresType, ServiceKind::Postgres},
    KindWord{kMySQLType, ServiceKind::MySQL},
    KindWord{kRedisType, ServiceKind::Redis},
    KindWord{kNginxType, ServiceKind::Nginx},
};

}  // namespace

ServiceKind kindOf(std::string_view typeWord) {
  for (const KindWord& row : kKindWords) {
    if (row.word == typeWord) return row.kind;
  }
  return ServiceKind::HTTP;
}

// Only 0 is replaced, so a negative port passes through; every kind but MySQL, Redis included,
// gets the PostgreSQL port.
std::int64_t dbPortOr(std::int64_t port, ServiceKind kind) {
  if (port != 0) return port;
  return kind == ServiceKind::MySQL ? platform::kMySQLDefaultPort : platform::kPostgresDefaultPort;
}

// The result may view the caller's text, which must then outlive it.
std::string_view dbHostOr(std::string_view host) { return host.empty() ? platform::kDefaultDatabaseHost : host; }

}  // namespace verdanth::config
