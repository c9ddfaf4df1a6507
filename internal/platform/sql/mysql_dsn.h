#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/os/error.h"
#include "internal/platform/sql/defaults.h"

namespace verdanth::platform {

enum class MySQLNetwork { Tcp, Tcp4, Tcp6, Unix };

// How the connection is encrypted: tls=true asks for all three, skip-verify
// for an encrypted connection whatever the certificate, preferred for
// encryption only when the server offers it, false for none.
struct MySQLTLS {
  bool use = false;      // ask for TLS when the server offers it
  bool require = false;  // refuse a server that does not offer it
  bool verify = false;   // the certificate must chain to a trusted root and name the host
};

// What a MySQL connection string asks for, read into the parts the
// connection needs. Texts are as written except the database name, which is
// percent-decoded.
struct MySQLSettings {
  std::string user;
  std::string password;
  MySQLNetwork network = MySQLNetwork::Tcp;
  std::string host;  // tcp: a name or an address (no brackets); unix: the socket's path
  std::uint16_t port = kMySQLDefaultPort;
  std::string dbName;
  MySQLTLS tls;
  // A server asking for the password in clear is refused unless allowed.
  bool allowCleartextPasswords = false;
  // Limits of their own, each shortening (never lengthening) the caller's
  // deadline: one connection attempt, one wait to read, one wait to write.
  // Zero means none.
  std::chrono::milliseconds connectTimeout{0};
  std::chrono::milliseconds readTimeout{0};
  std::chrono::milliseconds writeTimeout{0};
};

// Reads "[user[:password]@][network[(address)]]/dbname[?name=value&...]":
// split at the last slash, before it at the last "@", the user ending at
// the first colon. Network "tcp" (the default), "tcp4", "tcp6" or "unix";
// the address defaults to 127.0.0.1:3306 (tcp) or /tmp/mysql.sock (unix),
// and a tcp address without a port gets 3306.
//
// Options that cannot change how a status check connects are ignored, as
// are session variables. An option this client cannot honour (a named TLS
// configuration, a named server key) fails with `dsn 옵션 "<name>" 미지원`.
//
// Error texts never quote the text: a malformed string may hold the
// password anywhere.
Result<MySQLSettings> parseMySQLDSN(std::string_view dsn);

}  // namespace verdanth::platform
