#include "internal/platform/sql/pg_conninfo.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "internal/platform/net/net.h"
#include "internal/platform/os/handle.h"
#include "internal/platform/sql/defaults.h"

namespace verdanth::platform {
namespace {

constexpr std::string_view kDefaultSSLMode = "require";
// libpq's own "prefer" asks Kerberos for a credential cache on every connect,
// which leaves 0.6 MiB of Kerberos pages resident in the agent for the sake
// of the rare server that encrypts with GSS; a host that wants that writes
// gssencmode=prefer or require.
constexpr std::string_view kDefaultGSSEncMode = "disable";
// "allow" and "prefer" fall back to plain text without a word.
constexpr std::array<std::string_view, 4> kSupportedSSLModes{"disable", "require", "verify-ca", "verify-full"};
// The settings decided here; every other one goes to libpq as written.
constexpr std::array<std::string_view, 6> kDecided{"host", "hostaddr", "port", "user", "sslmode", "gssencmode"};

constexpr std::string_view kUnreadable = "연결 문자열 파싱 실패";
constexpr std::string_view kNoUser = "user 미설정: 빈 사용자 이름으로는 접속할 수 없음";

using Options = LoadedHandle<PQconninfoOption>;

const PQconninfoOption* find(const Options& options, std::string_view keyword) {
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (keyword == option->keyword) return option;
  }
  return nullptr;
}

// What the string sets, an empty value counting as unset, as libpq counts it
// for host, port and user.
std::optional<std::string> written(const Options& parsed, std::string_view keyword) {
  const PQconninfoOption* option = find(parsed, keyword);
  if (option == nullptr || option->val == nullptr || *option->val == '\0') return std::nullopt;
  return std::string(option->val);
}

// What libpq takes from the environment: its defaults hold the variable's
// value where one is set, else libpq's compiled-in default, which is not
// ours. (A variable set to that very default is therefore not told apart.)
std::optional<std::string> fromEnvironment(const Options& defaults, std::string_view keyword) {
  const PQconninfoOption* option = find(defaults, keyword);
  if (option == nullptr || option->val == nullptr || *option->val == '\0') return std::nullopt;
  if (option->compiled != nullptr && std::strcmp(option->val, option->compiled) == 0) return std::nullopt;
  return std::string(option->val);
}

std::string decide(const Options& parsed, const Options& defaults, std::string_view keyword,
                   std::string_view fallback) {
  if (auto value = written(parsed, keyword)) return *value;
  if (auto value = fromEnvironment(defaults, keyword)) return *value;
  return std::string(fallback);
}

// A setting libpq's defaults cannot report faithfully: the string, else the
// variable as read at start-up, else ours.
std::string decideFromStartup(const Options& parsed, std::string_view keyword, std::string_view startup,
                              std::string_view fallback) {
  if (auto value = written(parsed, keyword)) return *value;
  return std::string(startup.empty() ? fallback : startup);
}

bool decidedHere(std::string_view keyword) {
  return std::find(kDecided.begin(), kDecided.end(), keyword) != kDecided.end();
}

// libpq's comma-separated lists: no quoting, every comma splits.
std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> items;
  for (;;) {
    std::size_t comma = list.find(',');
    items.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    list.remove_prefix(comma + 1);
  }
}

// One server to try.
struct Endpoint {
  std::string host;
  std::string hostaddr;
  std::string port;
};

std::string joinList(const std::vector<Endpoint>& endpoints, std::string Endpoint::*field) {
  std::string list;
  for (const Endpoint& endpoint : endpoints) {
    if (&endpoint != &endpoints.front()) list.push_back(',');
    list.append(endpoint.*field);
  }
  return list;
}

bool isSocketDirectory(std::string_view host) { return host.starts_with('/') || host.starts_with('@'); }

}  // namespace

Result<PgConnInfo> readConnInfo(const Libpq& pq, const std::string& conninfo, const PgOpenOptions& options) {
  char* parseError = nullptr;
  Options parsed(pq.PQconninfoParse(conninfo.c_str(), &parseError), pq.PQconninfoFree);
  if (parseError != nullptr) pq.PQfreemem(parseError);
  if (!parsed) return fail(std::string(kUnreadable));
  Options defaults(pq.PQconndefaults(), pq.PQconninfoFree);
  if (!defaults) return fail("out of memory");

  PgConnInfo info;
  for (const PQconninfoOption* option = parsed.get(); option->keyword != nullptr; ++option) {
    if (option->val != nullptr && !decidedHere(option->keyword))
      info.options.emplace_back(option->keyword, option->val);
  }
  info.hostaddr = decide(parsed, defaults, "hostaddr", "");
  // Addresses given outright need no host name; one given stays for the
  // certificate checks.
  info.host = decide(parsed, defaults, "host", info.hostaddr.empty() ? kDefaultDatabaseHost : "");
  info.port = decide(parsed, defaults, "port", std::to_string(kPostgresDefaultPort));
  if (options.loginFromStringOnly) {
    info.user = written(parsed, "user").value_or("");
    if (info.user.empty()) return fail(std::string(kNoUser));
    info.emptyPassword = !written(parsed, "password");
  } else {
    info.user = decide(parsed, defaults, "user", options.fallbackUser);
  }
  const PgEnvironment& startup = options.environment;
  info.sslmode = decideFromStartup(parsed, "sslmode", startup.sslmode, kDefaultSSLMode);
  info.gssencmode = decideFromStartup(parsed, "gssencmode", startup.gssencmode, kDefaultGSSEncMode);
  if (std::find(kSupportedSSLModes.begin(), kSupportedSSLModes.end(), info.sslmode) == kSupportedSSLModes.end()) {
    return fail("sslmode \"" + info.sslmode + "\" 미지원");
  }
  return info;
}

Result<void> resolveHosts(PgConnInfo& info, const Deadline& deadline, const ResolverConfig& resolver) {
  if (!info.hostaddr.empty()) return {};
  std::vector<std::string> hosts = splitList(info.host);
  std::vector<std::string> ports = splitList(info.port);
  if (ports.size() != 1 && ports.size() != hosts.size()) {
    return fail("could not match " + std::to_string(ports.size()) + " port numbers to " + std::to_string(hosts.size()) +
                " hosts");
  }
  std::vector<Endpoint> endpoints;
  std::optional<Error> firstError;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const std::string host = hosts[i].empty() ? std::string(kDefaultDatabaseHost) : hosts[i];
    const std::string& listed = ports[ports.size() == 1 ? 0 : i];
    const std::string port = listed.empty() ? std::to_string(kPostgresDefaultPort) : listed;
    if (isSocketDirectory(host)) {
      endpoints.push_back({host, "", port});
      continue;
    }
    auto addresses = lookupHost(host, deadline, resolver);
    if (!addresses) {
      if (!firstError) firstError = addresses.error();
      continue;
    }
    for (std::string& address : *addresses) endpoints.push_back({host, std::move(address), port});
  }
  if (endpoints.empty()) return std::unexpected(firstError.value_or(Error{"no address to connect to"}));
  info.host = joinList(endpoints, &Endpoint::host);
  info.hostaddr = joinList(endpoints, &Endpoint::hostaddr);
  info.port = joinList(endpoints, &Endpoint::port);
  return {};
}

}  // namespace verdanth::platform
