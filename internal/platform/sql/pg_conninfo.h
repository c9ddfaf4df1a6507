#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/net/deadline.h"
#include "internal/platform/os/error.h"
#include "internal/platform/sql/libpq_api.h"
#include "internal/platform/sql/sql_postgres.h"

namespace verdanth::platform {

// A PostgreSQL connection string with everything decided that libpq would
// otherwise decide while connecting: libpq resolves names without a time
// limit and defaults to a unix socket, to "prefer" (silently plain) and to a
// user it fails to find when the user id has no entry in the user database;
// and its GSS encryption "prefer" asks Kerberos for credentials on every
// connect.
//
// host, hostaddr and port are libpq's comma-separated lists, one entry per
// server to try.
struct PgConnInfo {
  std::vector<std::pair<std::string, std::string>> options;  // every other setting, as written
  std::string host;
  std::string hostaddr;
  std::string port;
  std::string user;  // empty when nothing names one: libpq then says why
  std::string sslmode;
  std::string gssencmode;
  // Sent as empty, the password file unread: libpq takes an empty password
  // for none and would fill it from PGPASSWORD or the file.
  bool emptyPassword = false;
};

// Reads the string (key=value or postgres:// URL), then what libpq takes from
// the PG environment variables, then our defaults: host "localhost", port
// 5432, the operating-system user else `fallbackUser`, sslmode "require",
// gssencmode "disable". sslmode and gssencmode come from the string, else
// from the variables read at start-up (options.environment), so that
// PGSSLMODE=prefer is refused like sslmode=prefer. With
// options.loginFromStringOnly the user and password come from the string
// alone, and an empty user fails: libpq cannot send one and would log in
// as the operating-system user instead.
// Fails on a string libpq cannot read, with a text that quotes nothing of
// it (libpq's own can echo a piece of a password), and on an sslmode other
// than disable, require, verify-ca and verify-full.
Result<PgConnInfo> readConnInfo(const Libpq& pq, const std::string& conninfo, const PgOpenOptions& options);

// Replaces each host name by every address it has, in the order `resolver`
// gives,
// within the deadline: the name stays in host beside each address in
// hostaddr, for certificate checks. Unix socket directories and strings that
// give hostaddr themselves are left alone. Fails only when no host resolves.
Result<void> resolveHosts(PgConnInfo& info, const Deadline& deadline, const ResolverConfig& resolver);

}  // namespace verdanth::platform
