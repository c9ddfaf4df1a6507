#include "internal/platform/sql/sql_postgres.h"

#include <utility>

#include "internal/platform/os/handle.h"
#include "internal/platform/sql/libpq_api.h"
#include "internal/platform/sql/pg_conninfo.h"

namespace verdanth::platform {
namespace {

using ConnPtr = LoadedHandle<PGconn>;
using ResultPtr = LoadedHandle<PGresult>;

constexpr std::string_view kMovedFrom = "connection moved away";

// libpq's texts end in a line break.
std::string trimmed(const char* text) {
  std::string_view view = text != nullptr ? text : "";
  while (!view.empty() && (view.back() == '\n' || view.back() == ' ')) view.remove_suffix(1);
  return std::string(view);
}

// An empty password survives only inside a connection string in the first
// "dbname", which libpq expands; the password file must then be one that
// cannot exist, or libpq reads one from there.
constexpr const char* kEmptyPassword = "password=''";
constexpr const char* kNoPasswordFile = "/dev/null/no-password-file";

// The keyword and value arrays of PQconnectStartParams, null-terminated,
// pointing into `info`, which must outlive them. libpq skips empty values
// and fills them from its environment.
class ConnectParams {
 public:
  explicit ConnectParams(const PgConnInfo& info) {
    if (info.emptyPassword) {
      add("dbname", kEmptyPassword);
      add("passfile", kNoPasswordFile);
    }
    for (const auto& [keyword, value] : info.options) add(keyword.c_str(), value.c_str());
    add("host", info.host.c_str());
    add("hostaddr", info.hostaddr.c_str());
    add("port", info.port.c_str());
    add("user", info.user.c_str());
    add("sslmode", info.sslmode.c_str());
    add("gssencmode", info.gssencmode.c_str());
    keywords_.push_back(nullptr);
    values_.push_back(nullptr);
  }
  [[nodiscard]] const char* const* keywords() const { return keywords_.data(); }
  [[nodiscard]] const char* const* values() const { return values_.data(); }

 private:
  void add(const char* keyword, const char* value) {
    keywords_.push_back(keyword);
    values_.push_back(value);
  }
  std::vector<const char*> keywords_;
  std::vector<const char*> values_;
};

// libpq's own words for its connect_timeout. Its text so far ends with the
// server being tried ("connection to server at ... failed:"), after the
// failures of those tried before.
std::string connectTimeoutText(const Libpq& pq, const PGconn* conn) {
  std::string text = trimmed(pq.PQerrorMessage(conn));
  if (!text.empty()) text.push_back(text.ends_with(':') ? ' ' : '\n');
  return text + "timeout expired";
}

// Drives the connection started by PQconnectStartParams to the end, waiting
// on its socket (which changes from one server to the next) with the time
// left.
Result<void> connect(const Libpq& pq, PGconn* conn, const Deadline& deadline) {
  if (pq.PQstatus(conn) == CONNECTION_BAD) return fail(trimmed(pq.PQerrorMessage(conn)));
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  for (;;) {
    if (polling == PGRES_POLLING_OK) return {};
    int fd = pq.PQsocket(conn);
    if (polling == PGRES_POLLING_FAILED || fd < 0) return fail(trimmed(pq.PQerrorMessage(conn)));
    auto ready = waitReady(fd, polling == PGRES_POLLING_READING ? Readiness::Readable : Readiness::Writable, deadline);
    if (!ready) return fail(deadline.expired() ? connectTimeoutText(pq, conn) : ready.error().message);
    polling = pq.PQconnectPoll(conn);
  }
}

Result<void> waitFor(int fd, Readiness what, const Deadline& deadline) {
  auto ready = waitReady(fd, what, deadline);
  if (!ready) return fail(deadline.expired() ? "timeout expired" : ready.error().message);
  return {};
}

// Sends one statement and collects its results; the first one is kept.
// Reading on until libpq has no more leaves the connection ready for the
// next statement, also after an error. Nothing is sent once the deadline
// has passed.
Result<ResultPtr> exec(const Libpq& pq, PGconn* conn, const char* sql, const Deadline& deadline) {
  if (deadline.expired()) return fail("timeout expired");
  if (pq.PQsendQuery(conn, sql) == 0) return fail(trimmed(pq.PQerrorMessage(conn)));
  for (int pending = pq.PQflush(conn); pending != 0; pending = pq.PQflush(conn)) {
    if (pending < 0) return fail(trimmed(pq.PQerrorMessage(conn)));
    if (auto ready = waitFor(pq.PQsocket(conn), Readiness::Writable, deadline); !ready) {
      return std::unexpected(ready.error());
    }
  }
  ResultPtr first(nullptr, pq.PQclear);
  for (;;) {
    while (pq.PQisBusy(conn) != 0) {
      if (auto ready = waitFor(pq.PQsocket(conn), Readiness::Readable, deadline); !ready) {
        return std::unexpected(ready.error());
      }
      if (pq.PQconsumeInput(conn) == 0) return fail(trimmed(pq.PQerrorMessage(conn)));
    }
    ResultPtr next(pq.PQgetResult(conn), pq.PQclear);
    if (!next) break;
    if (!first) first = std::move(next);
  }
  if (!first) return fail(trimmed(pq.PQerrorMessage(conn)));
  return first;
}

}  // namespace

Result<std::string> libpqVersion(const char* library) {
  auto pq = loadLibpq(library);
  if (!pq) return std::unexpected(pq.error());
  return libpqVersionText(pq->PQlibVersion());
}

struct PgConnection::State {
  Libpq pq;
  ConnPtr conn;
};

PgConnection::PgConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
PgConnection::PgConnection(PgConnection&&) noexcept = default;
PgConnection& PgConnection::operator=(PgConnection&&) noexcept = default;
PgConnection::~PgConnection() = default;

Result<PgConnection> PgConnection::open(const std::string& conninfo, const PgOpenOptions& options,
                                        const Deadline& deadline) {
  auto pq = loadLibpq(options.library);
  if (!pq) return std::unexpected(pq.error());
  auto info = readConnInfo(*pq, conninfo, options);
  if (!info) return std::unexpected(info.error());
  if (auto resolved = resolveHosts(*info, deadline, options.resolver); !resolved)
    return std::unexpected(resolved.error());

  ConnectParams params(*info);
  const int expandFirstDbname = info->emptyPassword ? 1 : 0;
  ConnPtr conn(pq->PQconnectStartParams(params.keywords(), params.values(), expandFirstDbname), pq->PQfinish);
  if (!conn) return fail("out of memory");
  if (auto connected = connect(*pq, conn.get(), deadline); !connected) return std::unexpected(connected.error());
  if (pq->PQsetnonblocking(conn.get(), 1) != 0) return fail(trimmed(pq->PQerrorMessage(conn.get())));
  return PgConnection(std::make_unique<State>(State{*pq, std::move(conn)}));
}

Result<std::vector<std::string>> PgConnection::queryRow(const char* sql, const Deadline& deadline) {
  if (!state_) return fail(std::string(kMovedFrom));
  const Libpq& pq = state_->pq;
  auto result = exec(pq, state_->conn.get(), sql, deadline);
  if (!result) return std::unexpected(result.error());
  const PGresult* row = result->get();
  if (pq.PQresultStatus(row) != PGRES_TUPLES_OK) {
    std::string error = trimmed(pq.PQresultErrorMessage(row));
    return fail(error.empty() ? "no rows returned" : error);
  }
  if (pq.PQntuples(row) != 1) return fail("expected one row, got " + std::to_string(pq.PQntuples(row)));
  std::vector<std::string> columns;
  for (int column = 0; column < pq.PQnfields(row); ++column) {
    if (pq.PQgetisnull(row, 0, column) != 0) return fail("NULL in column " + std::to_string(column + 1));
    columns.emplace_back(pq.PQgetvalue(row, 0, column));
  }
  return columns;
}

bool PgConnection::reusable() const {
  if (!state_) return false;
  const Libpq& pq = state_->pq;
  return pq.PQstatus(state_->conn.get()) == CONNECTION_OK && pq.PQtransactionStatus(state_->conn.get()) == PQTRANS_IDLE;
}

}  // namespace verdanth::platform
