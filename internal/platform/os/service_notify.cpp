#include "internal/platform/os/service_notify.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "internal/platform/os/env.h"

namespace verdanth::platform {
namespace {

constexpr std::int64_t kFewestMicros = 1'000;                  // a millisecond
constexpr std::int64_t kMostMicros = 24LL * 3600 * 1'000'000;  // a day

// The watchdog's half timeout, when WATCHDOG_USEC holds one for this process
// (WATCHDOG_PID, when set, names the process the manager watches).
std::optional<std::chrono::microseconds> watchdogPing() {
  const auto usec = lookupEnv("WATCHDOG_USEC");
  const auto timeout = usec ? parsePositiveInt(*usec) : std::nullopt;
  if (!timeout) return std::nullopt;
  if (const auto pid = lookupEnv("WATCHDOG_PID"); pid && parsePositiveInt(*pid) != ::getpid()) return std::nullopt;
  // Kept within bounds that the clocks can add and that do not spin: a ping
  // more often than asked costs nothing.
  return std::clamp(std::chrono::microseconds(*timeout / 2), std::chrono::microseconds(kFewestMicros),
                    std::chrono::microseconds(kMostMicros));
}

}  // namespace

ServiceNotifier ServiceNotifier::fromEnvironment() {
  ServiceNotifier notifier;
  const auto name = lookupEnv("NOTIFY_SOCKET");
  // A path or an abstract name ("@" standing for its leading zero byte),
  // which must fit the address with room for nothing more.
  if (!name || (name->front() != '/' && name->front() != '@') || name->size() > sizeof notifier.address_.sun_path) {
    return notifier;
  }
  notifier.address_.sun_family = AF_UNIX;
  std::memcpy(notifier.address_.sun_path, name->data(), name->size());
  if (name->front() == '@') notifier.address_.sun_path[0] = '\0';
  notifier.addressLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name->size());
  notifier.socket_ = UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (notifier.active()) notifier.pingEvery_ = watchdogPing();
  return notifier;
}

void ServiceNotifier::notify(std::string_view state) const {
  if (!active()) return;
  static_cast<void>(::sendto(socket_.get(), state.data(), state.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&address_), addressLength_));
}

}  // namespace verdanth::platform
