#pragma once

// The PostgreSQL clusters started by tests/peers/postgres-peer.sh, found
// through their state.

#include <expected>
#include <string>

#include "internal/config/config.h"
#include "tests/support/peer_state.h"
#include "tests/support/scoped_env.h"

namespace verdanth::testsupport {

struct PostgresPeer {
  int plainPort = 0;           // no TLS
  int tlsPort = 0;             // certificate from the test CA, for 127.0.0.1 and localhost
  std::string plainSocketDir;  // the plain cluster's unix socket, login without password
  std::string caFile;
  std::string user;         // may read pg_locks
  std::string nolocksUser;  // may not
  std::string slowUser;     // its fourth health query answers after 20 s, in db only
  std::string password;     // of all three; holds a space, a quote and a backslash
  std::string db;           // a table read and written, 990 live and 10 dead rows
  std::string emptyDb;      // no user tables
  std::string unreadDb;     // one table and its index, never read

  // A "postgres" entry with structured settings on the plain cluster.
  [[nodiscard]] config::ServiceConfig entry(const std::string& login, const std::string& dbname) const {
    config::ServiceConfig service;
    service.Type = "postgres";
    service.DB = config::DBConn{.Host = "127.0.0.1",
                                .Port = plainPort,
                                .User = login,
                                .Password = password,
                                .DBName = dbname,
                                .SSLMode = "disable"};
    return service;
  }

  // A "postgres" entry with a connection string.
  [[nodiscard]] static config::ServiceConfig dsnEntry(const std::string& dsn) {
    config::ServiceConfig service;
    service.Type = "postgres";
    service.DSN = dsn;
    return service;
  }

  static std::expected<PostgresPeer, std::string> load() {
    auto state = PeerState::load("POSTGRES", {"PLAIN_PORT", "TLS_PORT", "PLAIN_SOCKET_DIR", "CA_FILE", "USER",
                                              "NOLOCKS_USER", "SLOW_USER", "PASSWORD", "DB", "EMPTY_DB", "UNREAD_DB"});
    if (!state) return std::unexpected(state.error());
    return PostgresPeer{state->port("PLAIN_PORT"), state->port("TLS_PORT"), state->get("PLAIN_SOCKET_DIR"),
                        state->get("CA_FILE"),     state->get("USER"),      state->get("NOLOCKS_USER"),
                        state->get("SLOW_USER"),   state->get("PASSWORD"),  state->get("DB"),
                        state->get("EMPTY_DB"),    state->get("UNREAD_DB")};
  }
};

// Unsets the variables libpq reads, so that a test sees only what it sets.
inline void clearPostgresEnvironment(ScopedEnv& env) {
  for (const char* name :
       {"PGHOST", "PGHOSTADDR", "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE", "PGSSLMODE", "PGGSSENCMODE",
        "PGSSLROOTCERT", "PGSERVICE", "PGSERVICEFILE", "PGPASSFILE", "PGCONNECT_TIMEOUT"}) {
    env.unset(name);
  }
}

}  // namespace verdanth::testsupport
