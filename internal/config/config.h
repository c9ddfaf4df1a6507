#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/expand.h"
#include "internal/platform/os/error.h"

namespace verdanth::config {

// Structured database settings of a "postgres" or "mysql" entry. Empty texts
// and a 0 port mean "use the default"; the defaults are applied where the
// settings are used, never written back here.
// Members carry initializers so that designated initializers may leave any
// of them out without warnings.
struct DBConn {
  std::string Host{};
  std::int64_t Port = 0;
  std::string User{};
  std::string Password{};
  std::string DBName{};
  std::string SSLMode{};

  bool operator==(const DBConn&) const = default;
};

// One entry of the service list, as decoded from the file (only Runtime is
// defaulted by Load). Read-only once loaded.
struct ServiceConfig {
  std::string Type{};
  std::string Name{};
  std::string Runtime{};
  std::string Container{};
  std::optional<DBConn> DB{};
  std::string DSN{};
  std::string Addr{};
  std::string Password{};
  std::string URL{};
  std::string StatusURL{};
  std::int64_t Port = 0;  // listening port of the native process, not the database port
  std::string Process{};

  // Connection strings for the database checks (dsn.cpp). DB wins over DSN;
  // an empty result means the entry names no database. They hold the
  // password in clear: hand them to the database client only.
  std::string PostgresDSN() const;
  std::string MySQLDSN() const;

  bool operator==(const ServiceConfig&) const = default;
};

// The runtime words; an empty runtime is loaded as "native".
inline constexpr std::string_view kDockerRuntime = "docker";
inline constexpr std::string_view kNativeRuntime = "native";

// Where a database entry is checked, for the banner: "host:port/dbname" of
// its "db" settings, the host, the port and the name defaulted (the kind's
// `defaultPort` and `defaultDBName`); "dsn 설정됨" for a connection string,
// which may hold a password; else nothing. Never a user name or password.
std::string databaseTarget(const ServiceConfig& service, std::int64_t defaultPort, std::string_view defaultDBName);

// Reads the service list at `path`, substitutes ${NAME} references with
// `lookup` (expand.h) and decodes it. Nothing at the path is an empty list,
// not an error. On any error the list is discarded.
platform::Result<std::vector<ServiceConfig>> Load(const std::string& path, const VariableLookup& lookup);

// Decodes an already expanded service list text (no runtime default). The
// whole text must be valid JSON before any type mismatch is reported.
platform::Result<std::vector<ServiceConfig>> decodeServices(std::string_view text);

}  // namespace verdanth::config
