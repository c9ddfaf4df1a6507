#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "internal/collector/check.h"
#include "internal/collector/check_kinds.h"
#include "internal/payload/payload.h"
#include "internal/platform/net/http.h"
#include "internal/platform/os/worker_pool.h"

namespace verdanth::collector {

// Runs the service checks of a pass, up to `lanes` of them at once.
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
// Owned and used by one thread (the cycle's); it cannot move.
class CheckRunner {
 public:
  struct Options {
    std::size_t lanes = 1;
    // Of each worker's own HTTP client: as the context's client was made.
    platform::HttpClientOptions http{};
  };

  // `services`: the list the runner will check, whose kinds' thread hooks
  // are made here, before the workers start.
  CheckRunner(const CheckContext& context, std::span<const Service> services, Options options);
  CheckRunner(const CheckRunner&) = delete;
  CheckRunner& operator=(const CheckRunner&) = delete;

  // One entry per service, in list order, each what CollectService gives.
  std::vector<payload::ServicePayload> collectAll(const std::vector<Service>& services);

  [[nodiscard]] std::size_t lanes() const { return contexts_.size(); }

 private:
  std::deque<platform::HttpClient> clients_;  // one per worker; a deque keeps them in place
  std::vector<CheckContext> contexts_;        // lane 0: the caller's
  std::optional<platform::WorkerPool> pool_;
};

// How many lanes `wanted` checks at once give for `services` services:
// between 1 and the number of services, and never more than kMaxCheckLanes.
inline constexpr std::size_t kMaxCheckLanes = 64;
std::size_t checkLanes(std::int64_t wanted, std::size_t services);

}  // namespace verdanth::collector
