#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/collector/native_port_lookup.h"
#include "internal/payload/payload.h"
#include "internal/platform/net/http.h"
#include "internal/platform/net/resolver.h"
#include "internal/platform/net/secrets.h"

namespace verdanth::collector {

// The status words every check speaks. A service in a container that is not
// running may instead carry the container's own state word.
inline constexpr std::string_view kStatusUp = "up";
inline constexpr std::string_view kStatusDown = "down";
inline constexpr std::string_view kStatusDegraded = "degraded";

// What one service check found: a status word and its metrics. A failed
// check is "down" with an "error" entry and nothing measured.
struct CheckResult {
  std::string status;
  payload::MetricsMap metrics;
};

// The failed-check entry: "down" with `error` as its "error" metric.
CheckResult down(std::string error);

// The error of a database entry that names no database: neither "db" nor
// "dsn".
inline constexpr std::string_view kNoDatabaseError = "db(권장) 또는 dsn 미설정";

// Time limits shared by several checks, fixed for the life of the agent;
// tests shorten them. A kind's own limits are among its options.
struct CheckLimits {
  std::chrono::milliseconds database{4000};
  std::chrono::milliseconds engineConnect{2000};
  std::chrono::milliseconds engineRequest{4000};
};

// The clocks the checks read: the steady one for latencies, the wall one
// for certificate lifetimes.
struct CheckClock {
  std::chrono::steady_clock::time_point (*steady)() = &std::chrono::steady_clock::now;
  std::chrono::system_clock::time_point (*wall)() = &std::chrono::system_clock::now;
};

class KeptConnections;

inline constexpr std::string_view kDefaultProcRoot = "/proc";
inline constexpr std::string_view kDefaultEngineSocket = "/var/run/docker.sock";

// Start-up settings that belong to one kind of check alone (a client
// library's own variables, say): each a value of that kind's own options
// type, at most one of each, found by that kind's check with optionsOf.
using KindOptions = std::vector<std::any>;

// What the checks share, created once at start-up and handed to every
// check: the one HTTP client whose idle connections outlive a pass (its own
// limit is the 8 s of an HTTP request), where the host's proc files and the
// container engine's socket are, the clocks, the limits, the resolver and
// the login user, the kinds' own options, and the database connections
// kept between passes when there are any.
//
// Threads: a check only reads its context, but the HTTP client it refers to
// serves one thread at a time, so a context belongs to one thread: the
// check runner gives each lane a copy of the whole context with only the
// client changed. The client is held by reference_wrapper so that the
// context copies and assigns like any value. The kept connections are
// every lane's alike: their store is made for use from any thread.
struct CheckContext {
  std::reference_wrapper<platform::HttpClient> http;
  std::string procRoot{kDefaultProcRoot};
  // How a native service's process is found by its port; Netlink only
  // where choosePortLookup allowed it.
  NativePortLookup nativePortLookup = NativePortLookup::Procfs;
  std::string engineSocket{kDefaultEngineSocket};
  CheckClock clock{};
  CheckLimits limits{};
  // Where the checks that dial by themselves look names up: the system's
  // configuration unless a test points them at its own DNS server.
  platform::ResolverConfig resolver{};
  // The operating system's user name from USER, for database logins that
  // name no user when the user database has no entry for the agent's id.
  std::string loginUser{};
  KindOptions kindOptions{};
  // What the agent itself keeps secret (the API key, the passwords of the
  // server URL and the proxies): hidden in every entry's error besides the
  // service's own secrets.
  platform::Secrets secrets{};
  // The database connections kept between passes, shared by every lane
  // (kept_connections.h); none when each check logs in anew.
  KeptConnections* keptConnections = nullptr;
};

// The options of type `Options` among the context's, or their defaults
// when none were given.
template <typename Options>
const Options& optionsOf(const CheckContext& context) {
  for (const std::any& options : context.kindOptions) {
    if (const auto* found = std::any_cast<Options>(&options)) return *found;
  }
  static const Options defaults{};
  return defaults;
}

// Whole milliseconds from start to end, truncated.
std::int64_t latencyMs(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end);

}  // namespace verdanth::collector
