/*
 * Splits a MySQL connection string into settings by cutting string views of the caller's text.
 * parseMySQLDSN cuts at the last slash: readServer takes the left side and hands a tcp address to
 * readTcpAddress, while the right side gives the database name and then, through readOptions and
 * readOption, the options one by one. The helpers write into one MySQLSettings as they go, so a
 * failure can leave it half filled; it is returned only when every step has succeeded.
 */
#include "internal/platform/sql/mysql_dsn.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "internal/platform/net/net.h"
#include "internal/platform/net/url.h"
#include "internal/platform/sql/defaults.h"
#include "internal/platform/text/text.h"

namespace verdanth::platform {
namespace {

constexpr std::string_view kDefaultTcpHost = "127.0.0.1";
constexpr std::string_view kDefaultSocket = "/tmp/mysql.sock";

// Callers of this and of invalidValue pass only names that readOption has matched, so no unknown
// text from the string reaches a message.
std::unexpected<Error> unsupported(std::string_view option) {
  return fail("dsn 옵션 \"" + std::string(option) + "\" 미지원");
}

std::unexpected<Error> invalidValue(std::string_view option) {
  return fail("dsn: invalid value for option \"" + std::string(option) + "\"");
}

// The empty word is what remains of "(db:3307)/app" once the address is cut off, and it means tcp.
// Case matters: "TCP" is unknown.
std::optional<MySQLNetwork> networkNamed(std::string_view word) {
  if (word.empty() || word == "tcp") return MySQLNetwork::Tcp;
  if (word == "tcp4") return MySQLNetwork::Tcp4;
  if (word == "tcp6") return MySQLNetwork::Tcp6;
  if (word == "unix") return MySQLNetwork::Unix;
  return std::nullopt;
}

// A port the client can dial: port 0 is none.
std::optional<std::uint16_t> portNumber(std::string_view text) {
  auto port = parsePort(text);
  if (!port || *port == 0) return std::nullopt;
  return *port;
}

// "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 literal (more
// than one colon); no host means this machine.
Result<void> readTcpAddress(std::string_view address, MySQLSettings& settings) {
  std::string_view host = address;
  std::optional<std::string_view> port;
  // "[::1]:3307" gives host "::1" and rest ":3307", hence port "3307". Anything but a colon after
  // the bracket fails.
  if (address.starts_with('[')) {
    std::size_t close = address.find(']');
    if (close == std::string_view::npos) return fail("dsn: invalid address");
    host = address.substr(1, close - 1);
    std::string_view rest = address.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return fail("dsn: invalid address");
      port = rest.substr(1);
    }
  } else if (std::size_t colon = address.find(':');
             colon != std::string_view::npos && address.find(':', colon + 1) == std::string_view::npos) {
    // Reached with exactly one colon: "db:3307" splits into "db" and "3307", while "::1" stays
    // whole as the host with the default port.
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  settings.host = host.empty() ? kDefaultTcpHost : host;
  settings.port = kMySQLDefaultPort;
  // The port is set even when nothing follows the colon, so "db:" is judged by portNumber and does
  // not skip straight to 3306.
  if (port) {
    auto number = portNumber(*port);
    if (!number) return fail("dsn: invalid port");
    settings.port = *number;
  }
  return {};
}

// A duration as "300ms", "1.5s", "1m30s" or "0": numbers with units ns, us,
// µs, ms, s, m, h, with an optional sign. Whole milliseconds, rounded up;
// anything beyond a day is as good as a day.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text) {
  // Milliseconds per unit. The micro sign and the Greek mu look alike but are different
  // characters, so both are listed.
  static constexpr std::array<std::pair<std::string_view, double>, 8> kUnits{{
      {"ns", 1e-6},
      {"us", 1e-3},
      {"\u00b5s", 1e-3},
      {"\u03bcs", 1e-3},
      {"ms", 1.0},
      {"s", 1e3},
      {"m", 6e4},
      {"h", 3.6e6},
  }};
  constexpr double kDayMs = 8.64e7;
  bool negative = false;
  if (text.starts_with('-') || text.starts_with('+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Only a lone zero may go without a unit: "5" fails below because its unit is empty.
  if (text == "0") return std::chrono::milliseconds(0);
  if (text.empty()) return std::nullopt;
  double total = 0;
  while (!text.empty()) {
    std::size_t i = 0;
    bool digits = false;
    double value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i, digits = true) value = value * 10 + (text[i] - '0');
    if (i < text.size() && text[i] == '.') {
      double scale = 0.1;
      for (++i; i < text.size() && isDigit(text[i]); ++i, digits = true, scale /= 10) value += (text[i] - '0') * scale;
    }
    // The unit runs to the next digit or point and must match a table entry whole, so "m" is never
    // taken for the start of "ms". "1m30s" takes two rounds, 60000 and then 30000, for 90000 ms.
    std::size_t unitEnd = i;
    while (unitEnd < text.size() && !isDigit(text[unitEnd]) && text[unitEnd] != '.') ++unitEnd;
    std::string_view unit = text.substr(i, unitEnd - i);
    auto found = std::find_if(kUnits.begin(), kUnits.end(), [&](const auto& u) { return u.first == unit; });
    if (!digits || found == kUnits.end()) return std::nullopt;
    // Capping in each round keeps the total within what the integer cast below can hold, even when
    // a long run of digits has overflowed to infinity.
    total = std::min(total + value * found->second, kDayMs);
    text.remove_prefix(unitEnd);
  }
  // Rounding up keeps a tiny limit from becoming zero, which would mean no limit: "1us" is 0.001
  // and becomes 1 ms. The sign comes after, so "-1.5ms" becomes -2.
  auto ms = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(total)));
  return negative ? -ms : ms;
}

std::optional<bool> parseBool(std::string_view text) {
  if (text == "1" || text == "true" || text == "TRUE" || text == "True") return true;
  if (text == "0" || text == "false" || text == "FALSE" || text == "False") return false;
  return std::nullopt;
}

// Each accepted word replaces the whole struct, so the last of several tls options wins.
Result<void> readTLS(std::string_view value, MySQLSettings& settings) {
  if (auto on = parseBool(value)) {
    settings.tls = *on ? MySQLTLS{true, true, true} : MySQLTLS{};
  } else if (equalsIgnoreCase(value, "skip-verify")) {
    settings.tls = MySQLTLS{true, true, false};
  } else if (equalsIgnoreCase(value, "preferred")) {
    settings.tls = MySQLTLS{true, false, false};
  } else {
    // Any other word names a TLS configuration registered in the client
    // program, and this program registers none.
    return unsupported("tls");
  }
  return {};
}

// `out` is written only on success.
Result<void> readTimeout(std::string_view name, std::string_view value, std::chrono::milliseconds& out) {
  auto duration = parseDuration(value);
  if (!duration) return invalidValue(name);
  out = *duration;
  return {};
}

Result<void> readBoolOption(std::string_view name, std::string_view value, bool& out) {
  auto on = parseBool(value);
  if (!on) return invalidValue(name);
  out = *on;
  return {};
}

// The options that change how this client connects; every other name is a
// client default, a setting of no use to a status check, or a session
// variable, none of which changes what the check sees.
Result<void> readOption(std::string_view name, std::string_view value, MySQLSettings& settings, bool& fallback) {
  if (name == "tls") return readTLS(value, settings);
  if (name == "timeout") return readTimeout(name, value, settings.connectTimeout);
  if (name == "readTimeout") return readTimeout(name, value, settings.readTimeout);
  if (name == "writeTimeout") return readTimeout(name, value, settings.writeTimeout);
  if (name == "allowCleartextPasswords") return readBoolOption(name, value, settings.allowCleartextPasswords);
  if (name == "allowFallbackToPlaintext") return readBoolOption(name, value, fallback);
  // A server key is registered under a name in the client program.
  if (name == "serverPubKey" && !value.empty()) return unsupported(name);
  return {};
}

Result<void> readOptions(std::string_view options, MySQLSettings& settings) {
  // Kept apart from settings.tls because readTLS overwrites that struct. Applied after the loop,
  // it gives the same result whether allowFallbackToPlaintext comes before or after tls=true:
  // require goes off, use and verify stay on.
  bool fallback = false;
  while (!options.empty()) {
    std::size_t amp = options.find('&');
    std::string_view pair = options.substr(0, amp);
    options = amp == std::string_view::npos ? std::string_view() : options.substr(amp + 1);
    std::size_t eq = pair.find('=');
    // Skips a piece without "=", including the empty one that "&&" leaves. Only the first "="
    // splits, so a value may contain more.
    if (eq == std::string_view::npos) continue;
    if (auto read = readOption(pair.substr(0, eq), pair.substr(eq + 1), settings, fallback); !read) return read;
  }
  if (fallback) settings.tls.require = false;
  return {};
}

// Before the slash: "[user[:password]@][network[(address)]]".
Result<void> readServer(std::string_view text, MySQLSettings& settings) {
  // Taking the last "@" lets a password hold one: "a:p@q@tcp(db)" gives user "a" and password
  // "p@q".
  std::size_t at = text.rfind('@');
  std::string_view server = text;
  if (at != std::string_view::npos) {
    std::string_view credentials = text.substr(0, at);
    std::size_t colon = credentials.find(':');
    settings.user = credentials.substr(0, colon);
    if (colon != std::string_view::npos) settings.password = credentials.substr(colon + 1);
    server = text.substr(at + 1);
  }
  std::string_view address;
  std::size_t open = server.find('(');
  if (open != std::string_view::npos) {
    if (!server.ends_with(')')) return fail("dsn: address not closed by \")\" before the slash");
    // The check above ensures a closing bracket after the opening one, so the length cannot wrap
    // below zero. For "tcp(db)" it is 7 - 3 - 2 = 2, leaving "db".
    address = server.substr(open + 1, server.size() - open - 2);
    server = server.substr(0, open);
  }
  auto network = networkNamed(server);
  if (!network) return fail("dsn: unknown network");
  settings.network = *network;
  if (settings.network == MySQLNetwork::Unix) {
    settings.host = address.empty() ? kDefaultSocket : address;
    return {};
  }
  return readTcpAddress(address, settings);
}

}  // namespace

Result<MySQLSettings> parseMySQLDSN(std::string_view dsn) {
  // The last slash is the one that counts, so a password or socket path may contain others:
  // "u:a/b@unix(/run/db.sock)/app" is cut just before "app".
  std::size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return fail("dsn: no slash before the database name");
  MySQLSettings settings;
  if (auto server = readServer(dsn.substr(0, slash), settings); !server) return std::unexpected(server.error());

  std::string_view rest = dsn.substr(slash + 1);
  std::size_t question = rest.find('?');
  // Decoding follows the cut at "?", so an escaped "%3F" stays part of the name.
  auto dbName = percentDecode(rest.substr(0, question));
  if (!dbName) return fail("dsn: invalid escape in the database name");
  settings.dbName = std::move(*dbName);
  if (question != std::string_view::npos) {
    if (auto options = readOptions(rest.substr(question + 1), settings); !options) {
      return std::unexpected(options.error());
    }
  }
  return settings;
}

}  // namespace verdanth::platform
