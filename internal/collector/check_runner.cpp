#include "internal/collector/check_runner.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <utility>

#include "internal/collector/kept_connections.h"
#include "internal/collector/services.h"

namespace verdanth::collector {
namespace {

// Workers are named "check-1", "check-2", ...
constexpr std::string_view kWorkerName = "check";

// A copy of the whole context with another HTTP client, so a lane sees
// every other setting exactly as the caller made it.
CheckContext withClient(CheckContext context, platform::HttpClient& client) {
  context.http = client;
  return context;
}

// The kinds of the list that have thread hooks, each once, in address
// order so that two lists with the same kinds compare equal.
std::vector<const CheckKind*> hookedKinds(const std::vector<Service>& services) {
  std::vector<const CheckKind*> kinds;
  for (const Service& service : services) {
    if (service.kind->threadHooks != nullptr) kinds.push_back(service.kind);
  }
  std::ranges::sort(kinds);
  kinds.erase(std::ranges::unique(kinds).begin(), kinds.end());
  return kinds;
}

// Each kind's thread hooks, made once.
std::vector<platform::ThreadHooks> hooksOf(const std::vector<const CheckKind*>& kinds) {
  std::vector<platform::ThreadHooks> hooks;
  hooks.reserve(kinds.size());
  for (const CheckKind* kind : kinds) hooks.push_back(kind->threadHooks());
  return hooks;
}

}  // namespace

std::size_t checkLanes(std::int64_t wanted, std::size_t services) {
  auto lanes = static_cast<std::size_t>(std::max<std::int64_t>(wanted, 1));
  return std::max<std::size_t>(1, std::min({lanes, services, kMaxCheckLanes}));
}

CheckRunner::CheckRunner(const CheckContext& context, std::vector<Service> services, Options options)
    : options_(std::move(options)) {
  contexts_.push_back(context);
  useServices(std::move(services));
}

void CheckRunner::useServices(std::vector<Service> services) {
  services_ = std::move(services);
  // A kept connection belongs to its entry as written: one that changed or
  // went away closes now, not at the end of its age.
  if (KeptConnections* kept = contexts_.front().keptConnections) {
    kept->keepOnlyFor(services_);
  }
  const std::size_t lanes = checkLanes(options_.concurrency, services_.size());
  std::vector<const CheckKind*> hooked = hookedKinds(services_);
  if (lanes != contexts_.size() || hooked != hooked_) restartLanes(lanes, std::move(hooked));
}

void CheckRunner::restartLanes(std::size_t lanes, std::vector<const CheckKind*> hooked) {
  // The workers stop (running their stop hooks) before a lane they might
  // use goes away.
  pool_.reset();
  while (contexts_.size() > lanes) {
    contexts_.pop_back();
    clients_.pop_back();
  }
  while (contexts_.size() < lanes) {
    contexts_.push_back(withClient(contexts_.front(), clients_.emplace_back(options_.http)));
  }
  hooked_ = std::move(hooked);
  if (lanes > 1) pool_.emplace(lanes - 1, hooksOf(hooked_), kWorkerName);
}

std::vector<payload::ServicePayload> CheckRunner::collectAll() {
  const std::vector<Service>& services = services_;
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
