#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/agent/settings.h"
#include "internal/platform/os/error.h"

namespace verdanth::agent {

// The exit status of a set-up with problems (EX_CONFIG of sysexits.h).
inline constexpr int kConfigError = 78;

// Every problem of a set-up, one line each, naming the file, the setting or
// the entry: the .env file (dotenv: how applying it went), what settings
// loading met, an API key that cannot be sent, a proc root without its
// files, a backlog directory the agent could not use, and the service list.
// Reads the file system only: no directory is made, locked or written.
std::vector<std::string> setupProblems(const Settings& settings, const platform::Result<void>& dotenv);

// --check: applies .env and reads the settings and the service list as
// start-up does, then writes what the agent would run (the banner's lines)
// and every problem to out, secrets hidden. Opens no connection and sends
// nothing. Returns 0 for a set-up without problems, kConfigError otherwise.
int runSetupCheck(std::FILE* out);

}  // namespace verdanth::agent
