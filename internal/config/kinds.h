#pragma once

#include <cstdint>
#include <string_view>

namespace verdanth::config {

// What a service entry is checked as. The type words are exact and
// case-sensitive; every other word, the empty one included, is an HTTP
// endpoint.
enum class ServiceKind { Postgres, MySQL, Redis, Nginx, HTTP };

inline constexpr std::string_view kPostgresType = "postgres";
inline constexpr std::string_view kMySQLType = "mysql";
inline constexpr std::string_view kRedisType = "redis";
inline constexpr std::string_view kNginxType = "nginx";

ServiceKind kindOf(std::string_view typeWord);

// Defaults of the structured database settings, applied where a value is
// used and never written back into the entry. Host and ports are the
// clients' own (platform/sql/defaults.h).
inline constexpr std::string_view kPostgresDefaultDBName = "postgres";
inline constexpr std::string_view kPostgresDefaultSSLMode = "disable";

// The configured port, or the kind's default when it is 0.
std::int64_t dbPortOr(std::int64_t port, ServiceKind kind);

// The configured host, or "localhost" when it is empty.
std::string_view dbHostOr(std::string_view host);

// The runtime words; an empty runtime is loaded as "native".
inline constexpr std::string_view kDockerRuntime = "docker";
inline constexpr std::string_view kNativeRuntime = "native";

}  // namespace verdanth::config
