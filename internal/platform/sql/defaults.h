#pragma once

#include <cstdint>
#include <string_view>

namespace verdanth::platform {

// Where the database clients connect when nothing names a host or port.
inline constexpr std::string_view kDefaultDatabaseHost = "localhost";
inline constexpr std::uint16_t kPostgresDefaultPort = 5432;
inline constexpr std::uint16_t kMySQLDefaultPort = 3306;

}  // namespace verdanth::platform
