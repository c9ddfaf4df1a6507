#include "cmd/agent/reload.h"

#include <atomic>
#include <csignal>
#include <utility>

#include "cmd/agent/settings.h"

namespace verdanth::agent {
namespace {

// Written by the handler, so it must be lock-free to be safe there.
std::atomic<bool> reloadAsked{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void noteReload(int /*signal*/) { reloadAsked.store(true, std::memory_order_relaxed); }

void installHandler() {
  struct sigaction action {};
  action.sa_handler = noteReload;
  // Restarted, a system call the signal lands in goes on as if nothing
  // happened; the few that cannot be restarted (poll, sleeps with a limit)
  // are retried by their callers.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

ServiceListReload::ServiceListReload(bool enabled, std::string path, platform::ProcessLog& log)
    : enabled_(enabled), path_(std::move(path)), log_(&log) {
  if (enabled_) installHandler();
}

void ServiceListReload::applyIfAsked(collector::CheckRunner& checks) {
  if (!enabled_ || !reloadAsked.exchange(false, std::memory_order_relaxed)) return;
  auto services = readServices(path_);
  if (!services) {
    log_->printf(platform::Priority::kWarning,
                 "services.json 다시 읽기 실패(%s): %s — 기존 서비스 %zu개를 계속 점검합니다", path_.c_str(),
                 services.error().message.c_str(), checks.services().size());
    return;
  }
  checks.useServices(std::move(*services));
  log_->printf(platform::Priority::kInfo, "services.json 다시 읽음 — 이제 서비스 %zu개를 점검합니다",
               checks.services().size());
}

}  // namespace verdanth::agent
