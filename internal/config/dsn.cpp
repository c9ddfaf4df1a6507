#include "internal/config/dsn.h"

#include <string>

#include "internal/config/config.h"
#include "internal/config/kinds.h"

namespace verdanth::config {

namespace {

bool keptInPathSegment(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ':': case '=': case '@':
      return true;
    default:
      return false;
  }
}

// Escapes the database name as one URL path segment, so that the MySQL
// client, which splits the string at its last slash, reads it back whole.
void appendPathSegment(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (keptInPathSegment(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

}  // namespace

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
  out += std::to_string(dbPortOr(db.Port, ServiceKind::Postgres));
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
  out += std::to_string(dbPortOr(db.Port, ServiceKind::MySQL));
  out += ")/";
  appendPathSegment(out, db.DBName);
  return out;
}

}  // namespace verdanth::config
