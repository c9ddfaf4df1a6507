#pragma once

#include "cmd/agent/settings.h"
#include "internal/collector/check.h"
#include "internal/platform/os/log.h"

namespace verdanth::agent {

// The start-up lines about the settings, on the log: an API key that is
// missing or cannot be sent, a proc root without its files, every value
// refused. Written before the silent switch applies.
void logSettingsWarnings(const Settings& settings, platform::ProcessLog& log);

// The port lookup the checks will use: the one asked for when this host
// allows it, else procfs, with the start-up line saying why.
collector::NativePortLookup usablePortLookup(const Settings& settings, platform::ProcessLog& log);

}  // namespace verdanth::agent
