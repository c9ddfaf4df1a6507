#pragma once

#include "internal/collector/check.h"
#include "internal/collector/check_kinds.h"
#include "internal/platform/net/secrets.h"

namespace verdanth::collector {

// Every secret the agent knows for one service: the agent's own, and the
// entry's passwords: of "db", of "dsn" (as its kind reads one), of the user
// information of its URL, status URL or address, and the Redis password.
platform::Secrets serviceSecrets(const Service& service, const platform::Secrets& agent);

// The check's error text without any of secrets: a server or a client
// library may repeat what it was given.
void scrubError(CheckResult& check, const platform::Secrets& secrets);

}  // namespace verdanth::collector
