#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/collector/check.h"
#include "internal/config/config.h"
#include "internal/platform/os/worker_pool.h"

namespace verdanth::collector {

// What a service entry is checked as: one row of the table in
// check_kinds.cpp, whose functions come from the kind's <kind>_check files.
// Rows are constant and may be read from any thread.
struct CheckKind {
  // The type word of the service list, exact and case-sensitive.
  std::string_view type;
  CheckResult (*check)(const config::ServiceConfig& service, const CheckContext& context);
  // Where the entry is checked, for the banner: never a user name, a
  // password or a connection string.
  std::string (*target)(const config::ServiceConfig& service);
  // Set-up that every thread checking this kind besides the first needs
  // (a client library's per-thread calls). Called once, before those
  // threads start; the hooks it gives run on each of them.
  platform::ThreadHooks (*threadHooks)() = nullptr;
  // The passwords a "dsn" connection string of this kind holds, so that
  // an error text that repeats one can be scrubbed; none for a kind that
  // reads no connection string.
  std::vector<std::string> (*dsnPasswords)(std::string_view dsn) = nullptr;
  // What an entry lacks to be checked at all, in the words of the check's
  // own error; empty when it has what it needs. None for a kind that makes
  // do with its defaults.
  std::string_view (*unmet)(const config::ServiceConfig& service) = nullptr;
};

// The row of `typeWord`; a word that matches no row, the empty one included,
// is an HTTP endpoint.
const CheckKind& checkKindOf(std::string_view typeWord);

// The row whose type word is exactly `typeWord`, else null.
const CheckKind* findCheckKind(std::string_view typeWord);

// One entry of the service list with the kind its type word chose, decided
// once when the list is loaded (bindServices); nothing reads the type word
// again. Read-only once made.
struct Service : config::ServiceConfig {
  const CheckKind* kind = &checkKindOf(Type);

  // The banner's short description of where the service is checked.
  std::string Target() const { return kind->target(*this); }
};

Service bindService(config::ServiceConfig entry);
std::vector<Service> bindServices(std::vector<config::ServiceConfig> entries);

}  // namespace verdanth::collector
