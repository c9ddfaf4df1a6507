#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "internal/collector/check.h"
#include "internal/collector/check_kinds.h"
#include "internal/config/config.h"

namespace verdanth::collector {

// A connection a check keeps for a later pass, with the time it was opened
// (the steady clock of the check's context).
template <typename Connection>
struct KeptConnection {
  Connection connection;
  std::chrono::steady_clock::time_point openedAt;
};

// The database connections kept from one pass to the next
// (DB_CONN_MAX_AGE_SEC above 0): each entry's one connection, found by the
// entry's settings, and renewed once older than the age given.
//
// A check takes its entry's connection out for the length of the check and
// puts it back when it is done with it, so a connection is never in two
// checks at once and the server sees at most one connection per entry: an
// entry checked once a pass on whichever lane is free finds the one its
// previous pass left, whatever lane that ran on. Two entries with equal
// settings may share one or hold one each; no more connections are kept
// for equal settings than there are such entries.
//
// Threads: shared by every lane of the check runner; taking and putting
// back are safe from any thread at once. What is taken belongs to the
// taking thread alone until it is put back (the connection classes' headers
// say how a connection may move between threads). Connections are closed
// outside the lock, by the thread that drops them.
class KeptConnections {
 public:
  explicit KeptConnections(std::chrono::seconds maxAge) : maxAge_(maxAge) {}
  KeptConnections(const KeptConnections&) = delete;
  KeptConnections& operator=(const KeptConnections&) = delete;

  // The connection kept for `entry`, taken out; none when there is none or
  // it is older than the age at `now` (it is then closed here).
  template <typename Connection>
  std::optional<KeptConnection<Connection>> take(const config::ServiceConfig& entry,
                                                 std::chrono::steady_clock::time_point now) {
    std::optional<Slot> slot = takeSlot(entry);
    if (!slot || now - slot->openedAt > maxAge_) return std::nullopt;
    auto* held = dynamic_cast<Holder<Connection>*>(slot->connection.get());
    if (held == nullptr) return std::nullopt;
    return KeptConnection<Connection>{std::move(held->connection), slot->openedAt};
  }

  // Keeps `kept` for a later check of `entry`.
  template <typename Connection>
  void put(const config::ServiceConfig& entry, KeptConnection<Connection> kept) {
    putSlot(Slot{entry, kept.openedAt, std::make_unique<Holder<Connection>>(std::move(kept.connection))});
  }

  // Closes the connections of entries that `services` no longer holds (an
  // entry changed or went away) and keeps the others: for a service list
  // read anew.
  void keepOnlyFor(std::span<const Service> services);

  // How many connections are kept, none of them taken.
  [[nodiscard]] std::size_t size() const;

 private:
  struct Held {
    virtual ~Held() = default;
  };
  template <typename Connection>
  struct Holder : Held {
    explicit Holder(Connection kept) : connection(std::move(kept)) {}
    Connection connection;
  };
  struct Slot {
    config::ServiceConfig entry;
    std::chrono::steady_clock::time_point openedAt;
    std::unique_ptr<Held> connection;
  };

  std::optional<Slot> takeSlot(const config::ServiceConfig& entry);
  void putSlot(Slot slot);

  const std::chrono::seconds maxAge_;
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
};

// Runs `measure` (the ping and the queries; "down" when the ping fails) on
// a connection for `entry`: with kept connections on, the entry's kept one
// first, and a fresh one from `open` when there is none or it failed (the
// server ended it, the network dropped it), once, under the same deadline
// that `open` and `measure` share. With them off (the context has none),
// `open` and `measure` alone, the connection closed on return. A connection
// is kept only when `reusable()` says it is idle and sound.
template <typename Connection, typename Open, typename Measure>
CheckResult onConnection(const CheckContext& context, const config::ServiceConfig& entry, Open open, Measure measure) {
  KeptConnections* kept = context.keptConnections;
  if (kept != nullptr) {
    if (auto taken = kept->take<Connection>(entry, context.clock.steady())) {
      CheckResult result = measure(taken->connection);
      if (result.status != kStatusDown) {
        if (taken->connection.reusable()) kept->put(entry, std::move(*taken));
        return result;
      }
    }
  }
  const auto openedAt = context.clock.steady();
  auto connection = open();
  if (!connection) return down(std::move(connection.error().message));
  CheckResult result = measure(*connection);
  if (kept != nullptr && result.status != kStatusDown && connection->reusable()) {
    kept->put(entry, KeptConnection<Connection>{std::move(*connection), openedAt});
  }
  return result;
}

}  // namespace verdanth::collector
