#include "internal/config/dsn.h"

#include <string>

#include "internal/config/config.h"
#include "internal/platform/net/url.h"
#include "internal/platform/sql/defaults.h"
#include "internal/platform/text/text.h"

namespace verdanth::config {

namespace {

// What stays as written in the database name of a MySQL connection string;
// the rest is percent-encoded, so that the MySQL client, which splits the
// string at its last slash, reads the name back whole.
bool keptInPathSegment(char c) {
  if (platform::isLetter(c) || platform::isDigit(c)) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@': return true;
    default: return false;
  }
}

}  // namespace

std::int64_t dbPortOr(std::int64_t port, std::int64_t defaultPort) { return port != 0 ? port : defaultPort; }

std::string_view dbHostOr(std::string_view host) { return host.empty() ? platform::kDefaultDatabaseHost : host; }

std::string pqValue(std::string_view value) {
  if (!value.empty() && value.find_first_of(" '\\") == std::string_view::npos) {
    return std::string(value);
  }
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('\'');
  for (char c : value) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string ServiceConfig::PostgresDSN() const {
  if (!DB) return DSN;
  const DBConn& db = *DB;
  std::string out = "host=";
  out += pqValue(dbHostOr(db.Host));
  out += " port=";
  out += std::to_string(dbPortOr(db.Port, platform::kPostgresDefaultPort));
  out += " user=";
  out += pqValue(db.User);
  out += " password=";
  out += pqValue(db.Password);
  out += " dbname=";
  out += pqValue(db.DBName.empty() ? kPostgresDefaultDBName : std::string_view(db.DBName));
  out += " sslmode=";
  out += pqValue(db.SSLMode.empty() ? kPostgresDefaultSSLMode : std::string_view(db.SSLMode));
  return out;
}

std::string ServiceConfig::MySQLDSN() const {
  if (!DB) return DSN;
  const DBConn& db = *DB;
  std::string out;
  // A password without a user has nowhere to go in this form and is dropped.
  if (!db.User.empty()) {
    out += db.User;
    if (!db.Password.empty()) {
      out.push_back(':');
      out += db.Password;
    }
    out.push_back('@');
  }
  out += "tcp(";
  out += dbHostOr(db.Host);
  out.push_back(':');
  out += std::to_string(dbPortOr(db.Port, platform::kMySQLDefaultPort));
  out += ")/";
  platform::appendPercentEncoded(out, db.DBName, keptInPathSegment);
  return out;
}

}  // namespace verdanth::config
