// Feeds arbitrary bytes to the MySQL connection-string reader. Its errors
// are fixed texts that quote nothing of the input (a malformed string may
// hold the password anywhere), and what it reads from a string written by
// the structured form comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "internal/platform/sql/mysql_dsn.h"

namespace {

using verdanth::platform::MySQLNetwork;
using verdanth::platform::MySQLSettings;

bool knownError(const std::string& message) {
  static constexpr std::string_view kErrors[] = {
      "dsn: no slash before the database name",
      "dsn: address not closed by \")\" before the slash",
      "dsn: unknown network",
      "dsn: invalid port",
      "dsn: invalid address",
      "dsn: invalid escape in the database name",
      "dsn 옵션 \"tls\" 미지원",
      "dsn 옵션 \"serverPubKey\" 미지원",
      "dsn: invalid value for option \"timeout\"",
      "dsn: invalid value for option \"readTimeout\"",
      "dsn: invalid value for option \"writeTimeout\"",
      "dsn: invalid value for option \"allowCleartextPasswords\"",
      "dsn: invalid value for option \"allowFallbackToPlaintext\"",
  };
  for (std::string_view known : kErrors) {
    if (message == known) return true;
  }
  return false;
}

// The structured form writes "user:password@tcp(host:port)/db" with the
// name escaped; a user with a colon, a host with a colon or an "@", and a
// password without a user do not survive that form by design.
void checkRoundTrip(const MySQLSettings& read) {
  if (read.network != MySQLNetwork::Tcp || read.user.empty() || read.user.find(':') != std::string::npos ||
      read.host.find_first_of(":@") != std::string::npos) {
    return;
  }
  verdanth::config::ServiceConfig service;
  service.DB = verdanth::config::DBConn{
      .Host = read.host, .Port = read.port, .User = read.user, .Password = read.password, .DBName = read.dbName};
  auto again = verdanth::platform::parseMySQLDSN(service.MySQLDSN());
  if (!again || again->user != read.user || again->password != read.password || again->host != read.host ||
      again->port != read.port || again->dbName != read.dbName) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = verdanth::platform::parseMySQLDSN(text);
  if (!settings) {
    if (!knownError(settings.error().message)) std::abort();
    return 0;
  }
  if (settings->port == 0 || settings->host.empty()) std::abort();
  checkRoundTrip(*settings);
  return 0;
}
