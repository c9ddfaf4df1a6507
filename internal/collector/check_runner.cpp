#include "internal/collector/check_runner.h"

#include <algorithm>
#include <atomic>

#include "internal/collector/services.h"
#include "internal/platform/sql/mysql_threads.h"

namespace verdanth::collector {
namespace {

// The caller's context with another HTTP client; every other field is
// copied, so a lane sees exactly the caller's settings.
CheckContext withClient(const CheckContext& base, platform::HttpClient& client) {
  return CheckContext{client,        base.procRoot,  base.engineSocket, base.clock,  base.limits,
                      base.resolver, base.loginUser, base.postgres,     base.secrets};
}

// Per-thread set-up of the connector, when it could be readied at all; a
// connector that cannot be loaded is the MySQL check's own failure to
// report.
platform::ThreadHooks connectorHooks(bool mysql) {
  if (!mysql || !platform::initConnectorForThreads()) return {};
  return {.start = platform::connectorThreadInit, .stop = platform::connectorThreadEnd};
}

}  // namespace

std::size_t checkLanes(std::int64_t wanted, std::size_t services) {
  auto lanes = static_cast<std::size_t>(std::max<std::int64_t>(wanted, 1));
  return std::max<std::size_t>(1, std::min({lanes, services, kMaxCheckLanes}));
}

CheckRunner::CheckRunner(const CheckContext& context, Options options) {
  contexts_.reserve(std::max<std::size_t>(options.lanes, 1));
  contexts_.push_back(context);
  for (std::size_t lane = 1; lane < options.lanes; ++lane) {
    contexts_.push_back(withClient(context, clients_.emplace_back(options.http)));
  }
  if (contexts_.size() > 1) pool_.emplace(contexts_.size() - 1, connectorHooks(options.mysql));
}

std::vector<payload::ServicePayload> CheckRunner::collectAll(const std::vector<config::ServiceConfig>& services) {
  std::vector<payload::ServicePayload> entries;
  if (!pool_) {
    entries.reserve(services.size());
    for (const auto& service : services) entries.push_back(CollectService(service, contexts_.front()));
    return entries;
  }
  // Each check writes only its own slot; the pool's return makes every
  // slot visible here.
  entries.resize(services.size());
  std::atomic<std::size_t> next{0};
  pool_->runOnEveryLane([&](std::size_t lane) {
    for (std::size_t i = next++; i < services.size(); i = next++)
      entries[i] = CollectService(services[i], contexts_[lane]);
  });
  return entries;
}

}  // namespace verdanth::collector
