#include "internal/platform/sql/sql_mysql.h"

#include <arpa/inet.h>
#include <errmsg.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "internal/platform/net/net.h"
#include "internal/platform/net/resolver.h"
#include "internal/platform/os/handle.h"
#include "internal/platform/sql/connector_api.h"

namespace verdanth::platform {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kMovedFrom = "connection moved away";
constexpr std::string_view kNoUser = "no user name: the connector would log in as the system user instead";

// The authentication methods that never send the password in clear; the
// clear one (which a server may ask for) only when the string allows it.
constexpr char kSafeAuth[] = "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password";
constexpr std::string_view kCleartextAuth = "mysql_clear_password";
// kSafeAuth with the clear method after it, joined at compile time into a C
// string for the connector.
constexpr auto kAuthWithCleartext = [] {
  constexpr std::string_view safe = kSafeAuth;
  std::array<char, safe.size() + 1 + kCleartextAuth.size() + 1> joined{};
  auto end = std::ranges::copy(safe, joined.begin()).out;
  *end++ = ',';
  std::ranges::copy(kCleartextAuth, end);
  return joined;
}();

// A call that ran out of time is finished with the socket shut for reading;
// every read then fails at once, so a few turns end it. The bound only
// guards against a connector that keeps asking to write into a full buffer.
constexpr int kAbandonTurns = 8;

Deadline earlier(const Deadline& a, const Deadline& b) { return a.at() <= b.at() ? a : b; }

// A limit of the connection string shortens the deadline; zero is none.
Deadline bounded(const Deadline& deadline, milliseconds limit) {
  return limit == milliseconds(0) ? deadline : earlier(deadline, Deadline::after(limit));
}

Error withContext(std::string_view what, const Error& error) {
  return Error{std::string(what) + ": " + error.message, error.code};
}

MySQLTextPair textPair(MYSQL_ROW row, const unsigned long* lengths, unsigned columns) {
  if (columns < 2 || lengths == nullptr || row[0] == nullptr || row[1] == nullptr) return std::nullopt;
  return std::pair{std::string_view(row[0], lengths[0]), std::string_view(row[1], lengths[1])};
}

}  // namespace

Result<std::string> connectorVersion() {
  auto api = loadConnector();
  if (!api) return std::unexpected(api.error());
  return std::string(api->mysql_get_client_info());
}

// A connector handle and its connection, closed with it.
struct MySQLConnection::State {
  Connector api;
  LoadedHandle<MYSQL> mysql;
  milliseconds readTimeout;
  milliseconds writeTimeout;
  bool suspended = false;  // a call could not be ended; only closing is left
  bool shut = false;       // a call ran out of time and the socket was shut for reading

  State(const Connector& connector, MYSQL* handle, const MySQLSettings& settings)
      : api(connector),
        mysql(handle, connector.mysql_close),
        readTimeout(settings.readTimeout),
        writeTimeout(settings.writeTimeout) {}

  [[nodiscard]] std::string error() const { return api.mysql_error(mysql.get()); }

  Result<void> setOptions(const MySQLSettings& settings) {
    if (api.mysql_options(mysql.get(), MYSQL_OPT_NONBLOCK, nullptr) != 0) {
      return fail("mysql_options: cannot switch to non-blocking calls");
    }
    // Forced, so that no host word ever turns a TCP connection into one
    // over the connector's default unix socket.
    unsigned protocol = settings.network == MySQLNetwork::Unix ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
    api.mysql_options(mysql.get(), MYSQL_OPT_PROTOCOL, &protocol);
    api.mysql_options(mysql.get(), MARIADB_OPT_RESTRICTED_AUTH,
                      settings.allowCleartextPasswords ? kAuthWithCleartext.data() : kSafeAuth);
    // Both set either way: connector versions differ in their defaults.
    my_bool use = settings.tls.use ? 1 : 0;
    my_bool verify = settings.tls.verify ? 1 : 0;
    api.mysql_options(mysql.get(), MYSQL_OPT_SSL_ENFORCE, &use);
    api.mysql_options(mysql.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    return {};
  }

  // Waits for what the connector asked for (MYSQL_WAIT_* bits) and returns
  // what happened: the socket ready, or the connector's own timer.
  Result<int> waitFor(int events, const Deadline& deadline) const {
    bool writing = (events & MYSQL_WAIT_WRITE) != 0 && (events & MYSQL_WAIT_READ) == 0;
    Deadline until = bounded(deadline, writing ? writeTimeout : readTimeout);
    bool connectorTimer = false;
    if ((events & MYSQL_WAIT_TIMEOUT) != 0) {
      Deadline timer = Deadline::after(milliseconds(api.mysql_get_timeout_value_ms(mysql.get())));
      connectorTimer = timer.at() < until.at();
      until = earlier(until, timer);
    }
    auto ready =
        waitReady(api.mysql_get_socket(mysql.get()), writing ? Readiness::Writable : Readiness::Readable, until);
    if (ready) return writing ? MYSQL_WAIT_WRITE : MYSQL_WAIT_READ;
    if (connectorTimer && ready.error().code == ETIMEDOUT) return MYSQL_WAIT_TIMEOUT;
    return std::unexpected(ready.error());
  }

  // Runs one non-blocking call: `start` begins it and `resume` continues it
  // with what happened; both return what the call waits for, 0 once done.
  template <typename Start, typename Resume>
  Result<void> drive(Start start, Resume resume, const Deadline& deadline) {
    // A call still suspended forbids starting another one.
    if (suspended) return fail("i/o timeout");
    int events = start();
    while (events != 0) {
      auto ready = waitFor(events, deadline);
      if (!ready) {
        abandon(events, resume);
        return std::unexpected(ready.error());
      }
      events = resume(*ready);
    }
    return {};
  }

  // Ends a call that ran out of time, so that nothing stays suspended inside
  // the connector: closing a handle or freeing a result in the middle of a
  // call would leave the call's state behind. Shut for reading, the socket
  // ends every read at once and, unlike a full shutdown, never makes a
  // write raise SIGPIPE.
  template <typename Resume>
  void abandon(int events, Resume& resume) {
    ::shutdown(api.mysql_get_socket(mysql.get()), SHUT_RD);
    shut = true;
    for (int turn = 0; events != 0 && turn < kAbandonTurns; ++turn) events = resume(events);
    suspended = events != 0;
  }

  Result<void> query(std::string_view sql, const Deadline& deadline) {
    int failed = 0;
    auto done = drive([&] { return api.mysql_real_query_start(&failed, mysql.get(), sql.data(), sql.size()); },
                      [&](int events) { return api.mysql_real_query_cont(&failed, mysql.get(), events); }, deadline);
    if (!done) return std::unexpected(withContext(sql, done.error()));
    if (failed != 0) return fail(error());
    return {};
  }

  // Reads the next row into `row`, nullptr at the end or on an error.
  Result<void> fetch(MYSQL_RES* result, MYSQL_ROW& row, const Deadline& deadline) {
    return drive([&] { return api.mysql_fetch_row_start(&row, result); },
                 [&](int events) { return api.mysql_fetch_row_cont(&row, result, events); }, deadline);
  }
};

namespace {

using StatePtr = std::unique_ptr<MySQLConnection::State>;

int familyOf(MySQLNetwork network) {
  switch (network) {
    case MySQLNetwork::Tcp4: return AF_INET;
    case MySQLNetwork::Tcp6: return AF_INET6;
    case MySQLNetwork::Tcp:
    case MySQLNetwork::Unix: return AF_UNSPEC;
  }
  return AF_UNSPEC;
}

// How errors name a family and the network word that asks for it.
struct FamilyNames {
  std::string family;
  std::string network;
};

FamilyNames namesOf(int family) {
  return family == AF_INET ? FamilyNames{"IPv4", "tcp4"} : FamilyNames{"IPv6", "tcp6"};
}

// The addresses of the name that the network word allows: "tcp4" and
// "tcp6" keep their own family, and an address of the other one is an error
// that names it.
Result<std::vector<std::string>> addressesFor(const MySQLSettings& settings, const Deadline& deadline,
                                              const ResolverConfig& resolver) {
  auto found = resolveHost(settings.host, 0, AF_UNSPEC, deadline, resolver);
  if (!found) return std::unexpected(found.error());
  const int family = familyOf(settings.network);
  std::vector<std::string> addresses;
  for (const SocketAddress& address : *found) {
    if (family == AF_UNSPEC || address.family() == family) addresses.push_back(address.text());
  }
  if (!addresses.empty()) return addresses;
  const FamilyNames names = namesOf(family);
  const bool literal = found->size() == 1 && found->front().text() == settings.host;
  if (literal) {
    return fail("address " + settings.host + ": not an " + names.family + " address (network " + names.network + ")");
  }
  return fail("lookup " + settings.host + ": no " + names.family + " address (network " + names.network + ")");
}

// True for an IPv4 or IPv6 address written out, which names its family.
bool isAddress(const std::string& host) {
  in6_addr parsed{};
  return ::inet_pton(AF_INET, host.c_str(), &parsed) == 1 || ::inet_pton(AF_INET6, host.c_str(), &parsed) == 1;
}

// The connector checks the certificate against the host it is handed and
// has no way to be handed an address and a name apart: given the name, it
// looks the name up itself and dials whichever family answers. A verified
// connection kept to one family therefore needs an address.
Result<void> familyKeptWithVerification(const MySQLSettings& settings) {
  const int family = familyOf(settings.network);
  if (!settings.tls.verify || family == AF_UNSPEC || isAddress(settings.host)) return {};
  const FamilyNames names = namesOf(family);
  return fail(std::string("network ") + names.network + " with tls=true takes an " + names.family +
              " address, not the name " + settings.host +
              ": the connector checks the certificate against the name it dials, and dials a name in either family");
}

// What the connector is handed as the host: every address of the name in
// order, or the name itself when the certificate is to be checked against
// it (the connector's own lookup then repeats one just answered).
Result<std::vector<std::string>> hostsToTry(const MySQLSettings& settings, const Deadline& deadline,
                                            const ResolverConfig& resolver) {
  if (settings.network == MySQLNetwork::Unix) return std::vector{settings.host};
  if (auto kept = familyKeptWithVerification(settings); !kept) return std::unexpected(kept.error());
  auto addresses = addressesFor(settings, deadline, resolver);
  if (!addresses) return std::unexpected(addresses.error());
  if (settings.tls.verify) return std::vector{settings.host};
  return addresses;
}

Result<StatePtr> connectTo(const Connector& api, const MySQLSettings& settings, const std::string& host,
                           const Deadline& deadline) {
  MYSQL* mysql = api.mysql_init(nullptr);
  if (mysql == nullptr) return fail("mysql_init: out of memory");
  auto handle = std::make_unique<MySQLConnection::State>(api, mysql, settings);
  if (auto set = handle->setOptions(settings); !set) return std::unexpected(set.error());

  bool unixSocket = settings.network == MySQLNetwork::Unix;
  const char* tcpHost = unixSocket ? nullptr : host.c_str();
  const char* socketPath = unixSocket ? host.c_str() : nullptr;
  unsigned port = unixSocket ? 0 : settings.port;
  const char* db = settings.dbName.empty() ? nullptr : settings.dbName.c_str();
  MYSQL* connected = nullptr;
  auto done = handle->drive(
      [&] {
        return api.mysql_real_connect_start(&connected, mysql, tcpHost, settings.user.c_str(),
                                            settings.password.c_str(), db, port, socketPath, 0);
      },
      [&](int events) { return api.mysql_real_connect_cont(&connected, mysql, events); },
      bounded(deadline, settings.connectTimeout));
  if (!done) {
    std::string target = unixSocket ? host : joinHostPort(host, std::to_string(settings.port));
    return std::unexpected(withContext("connect to " + target, done.error()));
  }
  if (connected == nullptr) return fail(handle->error());
  // The connector asks for TLS but, unless it also verifies, goes on in
  // clear with a server that does not offer it.
  if (settings.tls.require && api.mysql_get_ssl_cipher(mysql) == nullptr) {
    return fail("TLS required, but the server does not offer it");
  }
  return handle;
}

}  // namespace

MySQLConnection::MySQLConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
MySQLConnection::MySQLConnection(MySQLConnection&&) noexcept = default;
MySQLConnection& MySQLConnection::operator=(MySQLConnection&&) noexcept = default;
MySQLConnection::~MySQLConnection() = default;

Result<MySQLConnection> MySQLConnection::open(const MySQLSettings& settings, const Deadline& deadline,
                                              const ResolverConfig& resolver) {
  // The connector cannot send an empty user name (the anonymous account):
  // it puts the system user's name in its place, a login nobody asked for.
  if (settings.user.empty()) return fail(std::string(kNoUser));
  auto api = loadConnector();
  if (!api) return std::unexpected(api.error());
  auto hosts = hostsToTry(settings, deadline, resolver);
  if (!hosts) return std::unexpected(hosts.error());
  Error last;
  for (const std::string& host : *hosts) {
    auto handle = connectTo(*api, settings, host, deadline);
    if (handle) return MySQLConnection(std::move(*handle));
    last = std::move(handle.error());
    if (deadline.expired()) break;
  }
  return std::unexpected(std::move(last));
}

Result<void> MySQLConnection::ping(const Deadline& deadline) {
  if (!state_) return fail(std::string(kMovedFrom));
  State& h = *state_;
  int failed = 0;
  auto done = h.drive([&] { return h.api.mysql_ping_start(&failed, h.mysql.get()); },
                      [&](int events) { return h.api.mysql_ping_cont(&failed, h.mysql.get(), events); }, deadline);
  if (!done) return std::unexpected(withContext("ping", done.error()));
  if (failed != 0) return fail(h.error());
  return {};
}

Result<void> MySQLConnection::eachRow(std::string_view query, const Deadline& deadline,
                                      const std::function<void(MySQLTextPair)>& onRow) {
  if (!state_) return fail(std::string(kMovedFrom));
  State& h = *state_;
  if (auto sent = h.query(query, deadline); !sent) return sent;
  MYSQL_RES* raw = h.api.mysql_use_result(h.mysql.get());
  if (raw == nullptr) return fail(h.api.mysql_errno(h.mysql.get()) != 0 ? h.error() : std::string(query) + ": no rows");
  // Every row is read to the end (or the call abandoned), so freeing the
  // result never has rows left to skip over the network.
  LoadedHandle<MYSQL_RES> result(raw, h.api.mysql_free_result);
  unsigned columns = h.api.mysql_num_fields(raw);
  for (;;) {
    MYSQL_ROW row = nullptr;
    if (auto fetched = h.fetch(raw, row, deadline); !fetched) {
      return std::unexpected(withContext(query, fetched.error()));
    }
    if (row == nullptr) break;
    onRow(textPair(row, h.api.mysql_fetch_lengths(raw), columns));
  }
  if (h.api.mysql_errno(h.mysql.get()) != 0) return fail(h.error());
  return {};
}

Result<std::pair<std::string, std::string>> MySQLConnection::firstRow(std::string_view query,
                                                                      const Deadline& deadline) {
  bool seen = false;
  std::optional<std::pair<std::string, std::string>> first;
  auto rows = eachRow(query, deadline, [&](MySQLTextPair row) {
    if (seen) return;
    seen = true;
    if (row) first.emplace(row->first, row->second);
  });
  if (first) return std::move(*first);
  if (!rows) return std::unexpected(rows.error());
  return fail(std::string(query) + (seen ? ": the row is not two texts" : ": no row"));
}

bool MySQLConnection::reusable() const {
  if (!state_ || state_->shut) return false;
  // The connector's own errors (lost connection, server gone) leave the
  // connection unfit; the server's (a right missing) do not.
  const unsigned code = state_->api.mysql_errno(state_->mysql.get());
  return code < CR_MIN_ERROR || code > CR_MAX_ERROR;
}

}  // namespace verdanth::platform
