#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/net/deadline.h"
#include "internal/platform/net/resolver.h"
#include "internal/platform/os/error.h"

namespace verdanth::platform {

inline constexpr const char* kLibpqSoname = "libpq.so.5";

// libpq's variables for the settings the agent decides itself, read once at
// start-up (empty when unset): libpq's own reading cannot tell its default
// "prefer" from no setting at all, and "prefer" must be refused.
struct PgEnvironment {
  std::string sslmode{};     // PGSSLMODE
  std::string gssencmode{};  // PGGSSENCMODE
};

struct PgOpenOptions {
  // The user of last resort, for a process whose user id has no entry in the
  // user database: the USER variable as read at start-up.
  std::string_view fallbackUser{};
  PgEnvironment environment{};
  // Where host names are looked up.
  ResolverConfig resolver{};
  // The string names the login in full (the service list's structured
  // form): user and password come from it alone, never from PGUSER,
  // PGPASSWORD or the password file, which are meant for other servers.
  bool loginFromStringOnly = false;
  // Where libpq is looked for.
  const char* library = kLibpqSoname;
};

// The version of the libpq that checks load ("15.18"), or the loader's
// failure.
Result<std::string> libpqVersion(const char* library = kLibpqSoname);

// One PostgreSQL connection through libpq, loaded on demand, every step
// bounded by the caller's deadline: name lookups, connecting, TLS, login and
// each query. Closed (PQfinish) when the object goes, on every path; a query
// cut off by the deadline is abandoned, never cancelled, since libpq's
// cancel request has no time limit of its own.
//
// Threads: one thread at a time; a connection may move between threads but
// is never shared (libpq is thread-safe for separate connections only).
// Connections on different threads at once are safe. A connection kept
// between passes (collector/kept_connections.h) moves so: the lane that
// checks its entry takes it out of the store, uses it alone and puts it
// back; the store's lock orders that lane's last use before the next
// lane's first. libpq keeps no per-thread state of a connection, so the
// next pass may use it from any lane.
class PgConnection {
 public:
  // Decides host, addresses, port, user and sslmode before anything is
  // opened, then connects. Fails with "libpq 로드 실패: <reason>", with our
  // text for a string that cannot be read or an sslmode we refuse, else
  // with libpq's text ("... timeout expired" at the deadline).
  static Result<PgConnection> open(const std::string& conninfo, const PgOpenOptions& options, const Deadline& deadline);

  PgConnection(PgConnection&&) noexcept;
  PgConnection& operator=(PgConnection&&) noexcept;
  ~PgConnection();

  // Runs one statement and returns its one row, every column as the
  // server's text. Fails on an error, on no row or more than one, and on a
  // NULL column.
  Result<std::vector<std::string>> queryRow(const char* sql, const Deadline& deadline);

  // True while the connection is sound and idle, fit for the next
  // statement: not after the server ended it or a statement was cut off by
  // its deadline with its results unread.
  [[nodiscard]] bool reusable() const;

 private:
  struct State;
  explicit PgConnection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace verdanth::platform
