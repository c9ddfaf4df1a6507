#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "internal/collector/check.h"
#include "internal/collector/check_kinds.h"
#include "internal/payload/payload.h"
#include "internal/platform/net/http.h"
#include "internal/platform/os/worker_pool.h"

namespace verdanth::collector {

// Runs the service checks of a pass, up to `lanes` of them at once, over
// the service list it holds.
//
// One lane checks on the calling thread with the context it was given;
// every further lane is a worker thread, started once here, with an HTTP
// client and a context of its own, so no connection, client or buffer is
// ever shared between checks that run at the same time. With one lane no
// thread is started and the checks run one after another on the calling
// thread, in list order. With more, each free lane takes the next check of
// the list, and collectAll returns once all have finished: every check is
// bounded by its own limits, so a pass with hung services takes about the
// slowest of them, not their sum. Every worker runs the thread hooks of
// each kind the service list holds.
//
// A new list (useServices) takes effect from the next collectAll: the lanes
// become what checkLanes gives for it, and the workers are started again
// only when their number or the kinds with thread hooks change.
//
// Owned and used by one thread (the cycle's); it cannot move.
class CheckRunner {
 public:
  struct Options {
    // How many checks may run at once; each list is checked on
    // checkLanes(concurrency, its size) lanes.
    std::int64_t concurrency = 1;
    // Of each worker's own HTTP client: as the context's client was made.
    platform::HttpClientOptions http{};
  };

  // `services`: the list the runner will check, whose kinds' thread hooks
  // are made here, before the workers start.
  CheckRunner(const CheckContext& context, std::vector<Service> services, Options options);
  CheckRunner(const CheckRunner&) = delete;
  CheckRunner& operator=(const CheckRunner&) = delete;

  // The list every later collectAll checks, in place of the one held.
  void useServices(std::vector<Service> services);

  // One entry per service of the list held, in list order, each what
  // CollectService gives.
  std::vector<payload::ServicePayload> collectAll();

  [[nodiscard]] const std::vector<Service>& services() const { return services_; }
  [[nodiscard]] std::size_t lanes() const { return contexts_.size(); }

 private:
  // Grows or shrinks the lanes to `lanes` and starts the workers again with
  // the thread hooks of `hooked`.
  void restartLanes(std::size_t lanes, std::vector<const CheckKind*> hooked);

  Options options_;
  std::vector<Service> services_;
  std::vector<const CheckKind*> hooked_;      // the kinds whose thread hooks the workers ran, by address
  std::deque<platform::HttpClient> clients_;  // one per worker; a deque keeps them in place
  std::vector<CheckContext> contexts_;        // lane 0: the caller's
  std::optional<platform::WorkerPool> pool_;
};

// How many lanes `wanted` checks at once give for `services` services:
// between 1 and the number of services, and never more than kMaxCheckLanes.
inline constexpr std::size_t kMaxCheckLanes = 64;
std::size_t checkLanes(std::int64_t wanted, std::size_t services);

}  // namespace verdanth::collector
