#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/net/deadline.h"
#include "internal/platform/net/resolver.h"
#include "internal/platform/os/error.h"
#include "internal/platform/sql/mysql_dsn.h"

namespace verdanth::platform {

// The connector checks load, and its name in the loader's failure text.
inline constexpr const char* kConnectorSoname = "libmariadb.so.3";
inline constexpr std::string_view kConnectorName = "libmariadb";

// The first two columns of a result row as texts, or nothing when the row
// has fewer columns or a NULL in them. Valid only during the call it is
// handed to.
using MySQLTextPair = std::optional<std::pair<std::string_view, std::string_view>>;

// The version of the connector that checks load ("3.3.20"), or the loader's
// failure.
Result<std::string> connectorVersion();

// One connection to a MySQL or MariaDB server through MariaDB Connector/C,
// which is loaded the first time a connection is opened, so that hosts
// without such a service never map it.
//
// Every call is bounded by the deadline it is given: the connector's
// non-blocking calls are driven with a wait on the socket for the time left.
// A call that runs out of time ends the connection's use (the socket is shut
// for reading, which ends the connector's pending read at once) and fails
// with "i/o timeout". The connection is closed when the object goes.
//
// Threads: one thread at a time, never shared. Connections on different
// threads at once are safe once the connector is readied for threads
// (mysql_threads.h) on every thread that uses one. A connection may move
// to another thread between calls, never during one: the connector's
// documentation allows a handle to be used by several threads one after
// another, and a non-blocking call runs on the handle's own stack, which is
// only in use until the call ends (a call that cannot be ended marks the
// connection unusable). A connection kept between passes
// (collector/kept_connections.h) moves so: the lane that checks its entry
// takes it out of the store, uses it alone and puts it back, the store's
// lock ordering one lane's last use before the next lane's first; every
// worker has run the connector's per-thread set-up before its first check
// (the kind's thread hooks), and the connector keeps nothing of a
// connection per thread: with libmariadb 3.3 mysql_thread_init and
// mysql_thread_end do nothing at all, so the cycle's thread, which runs no
// hook, may use a connection a worker opened.
class MySQLConnection {
 public:
  // Resolves the host within the deadline and tries each of its addresses
  // in turn, all within the deadline; "tcp4" and "tcp6" keep only the
  // addresses of their family and fail on a host of the other one. A name
  // ("localhost" too: TCP is forced, so the connector never reads it as its
  // unix socket) is handed on as a name only when the certificate must be
  // verified against it; "tcp4" and "tcp6" then take an address only, since
  // the connector would dial the name in either family. Fails with "libmariadb 로드 실패: <reason>" when the connector
  // cannot be loaded, else with the connector's text or our own for the deadline. A string without a user name is
  // refused before anything is loaded.
  static Result<MySQLConnection> open(const MySQLSettings& settings, const Deadline& deadline,
                                      const ResolverConfig& resolver = {});

  MySQLConnection(MySQLConnection&&) noexcept;
  MySQLConnection& operator=(MySQLConnection&&) noexcept;
  ~MySQLConnection();

  Result<void> ping(const Deadline& deadline);

  // Runs `query` and hands each row to `onRow` as it arrives, so the rows
  // read before a failure or the deadline have been seen. Fails when the
  // query yields no rows to read or the rows end in an error.
  Result<void> eachRow(std::string_view query, const Deadline& deadline,
                       const std::function<void(MySQLTextPair)>& onRow);

  // The first row of `query` as two texts; fails when there is none or it
  // cannot be read as two texts.
  Result<std::pair<std::string, std::string>> firstRow(std::string_view query, const Deadline& deadline);

  // True while the connection is fit for the next call: not after a call
  // ran out of time or the connector lost the server (the server's own
  // refusal of a statement leaves it fit).
  [[nodiscard]] bool reusable() const;

  // The connector's handle and the connection's state; opaque, so that
  // only the implementation sees the connector's header.
  struct State;

 private:
  explicit MySQLConnection(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace verdanth::platform
