#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace verdanth::config {

// Defaults of the structured database settings, applied where a value is
// used and never written back into the entry. Host and ports are the
// clients' own (platform/sql/defaults.h).
inline constexpr std::string_view kPostgresDefaultDBName = "postgres";
inline constexpr std::string_view kPostgresDefaultSSLMode = "disable";

// The configured port, or `defaultPort` when it is 0.
std::int64_t dbPortOr(std::int64_t port, std::int64_t defaultPort);

// The configured host, or "localhost" when it is empty.
std::string_view dbHostOr(std::string_view host);

// Returns `value` ready to stand after "=" in a PostgreSQL key=value
// connection string: bare when non-empty and free of space, single quote
// and backslash, otherwise single-quoted with \ and ' escaped.
std::string pqValue(std::string_view value);

}  // namespace verdanth::config
