#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "cmd/agent/settings.h"
#include "internal/platform/net/secrets.h"

namespace verdanth::agent {

// Outcome of the start-up reachability probe: the address connected to, or
// the reason it failed.
struct ProbeResult {
  bool reachable = false;
  std::string text;
};

inline constexpr auto kProbeLimit = std::chrono::seconds(3);

// Opens (and at once closes) a TCP connection to the server's address; sends
// nothing. The limit covers name resolution too.
ProbeResult checkServerConnection(std::string_view serverURL, std::chrono::milliseconds limit = kProbeLimit);

// Pads text with spaces on the right to width code points; longer text is
// returned whole.
std::string padRight(std::string_view text, std::size_t width);

// The banner's lines about what the agent runs: its identity, the server,
// the interval and every service.
std::string formatBannerLines(const Settings& settings);

// The banner up to and including the probe label, without the probe.
std::string formatBannerHead(const Settings& settings);

// Writes the banner to out, flushing the probe label before the probe runs
// so that it stands on the screen while the probe waits. The probe's text
// is shown without secrets.
void printStartupBanner(const Settings& settings, const platform::Secrets& secrets, std::FILE* out);

}  // namespace verdanth::agent
