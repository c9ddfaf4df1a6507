#pragma once

#include <chrono>
#include <cstdio>

namespace verdanth::agent {

// How long the one pass waits after the host's first readings, so that the
// CPU share and the network and disk rates cover a whole second, as the
// report's per-second rates read best.
inline constexpr auto kSamplingWindow = std::chrono::seconds(1);

// --once: start-up as the daemon does it (.env, settings, service list,
// check lanes), then one pass after the sampling window, its report written
// to out exactly as it would be posted (the same encoder, the same bytes,
// no line feed added), and nothing else there. The banner is not written
// (its probe connects to the server); the service list's load message and
// the log lines go to err. Sends nothing and writes no file. Returns 0, or
// 1 when the report could not be encoded or written.
int runOnce(std::FILE* out, std::FILE* err);

}  // namespace verdanth::agent
