#include "internal/collector/check_runner.h"

#include <algorithm>
#include <atomic>
#include <string_view>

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

// The thread hooks of every kind in the list, each kind's made once.
std::vector<platform::ThreadHooks> hooksOfKinds(std::span<const Service> services) {
  std::vector<const CheckKind*> kinds;
  std::vector<platform::ThreadHooks> hooks;
  for (const Service& service : services) {
    if (service.kind->threadHooks == nullptr || std::ranges::find(kinds, service.kind) != kinds.end()) continue;
    kinds.push_back(service.kind);
    hooks.push_back(service.kind->threadHooks());
  }
  return hooks;
}

}  // namespace

std::size_t checkLanes(std::int64_t wanted, std::size_t services) {
  auto lanes = static_cast<std::size_t>(std::max<std::int64_t>(wanted, 1));
  return std::max<std::size_t>(1, std::min({lanes, services, kMaxCheckLanes}));
}

CheckRunner::CheckRunner(const CheckContext& context, std::span<const Service> services, Options options) {
  contexts_.reserve(std::max<std::size_t>(options.lanes, 1));
  contexts_.push_back(context);
  for (std::size_t lane = 1; lane < options.lanes; ++lane) {
    contexts_.push_back(withClient(context, clients_.emplace_back(options.http)));
  }
  if (contexts_.size() > 1) pool_.emplace(contexts_.size() - 1, hooksOfKinds(services), kWorkerName);
}

std::vector<payload::ServicePayload> CheckRunner::collectAll(const std::vector<Service>& services) {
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
